#include "commands/app_audio_commands.h"
#include "fakes.h"
#include "platform/pcm_batch.h"
#include "platform/pcm_mixer.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstring>

using namespace velko;
using velko::testing::FakeAppAudio;
using velko::testing::FakeChannelSink;
using velko::testing::FakeEventSink;

namespace {

QByteArray samples(std::initializer_list<std::int16_t> values)
{
    QByteArray out(static_cast<qsizetype>(values.size() * 2), Qt::Uninitialized);
    char* at = out.data();
    for (std::int16_t v : values) {
        std::memcpy(at, &v, 2);
        at += 2;
    }
    return out;
}

// `count` copies of one sample.
QByteArray constant(std::int16_t value, std::size_t count)
{
    QByteArray out;
    for (std::size_t i = 0; i < count; ++i)
        out += samples({value});
    return out;
}

std::int16_t sampleAt(const QByteArray& block, std::size_t index)
{
    std::int16_t v = 0;
    std::memcpy(&v, block.constData() + 2 * index, 2);
    return v;
}

constexpr std::size_t kSamples = kPcmBlockBytes / 2; // per block, both channels

} // namespace

TEST(PcmMixer, OneStreamPassesUnchangedInWholeBlocksWhateverItsChunks)
{
    std::vector<QByteArray> blocks;
    PcmMixer mixer([&](const QByteArray& b) { blocks.push_back(b); });
    QByteArray sent;
    for (std::size_t i = 0; i < 2 * kSamples + 100; ++i)
        sent += samples({static_cast<std::int16_t>(i % 30000 - 15000)});
    // Chunks of odd sizes, as the server hands them out.
    for (qsizetype at = 0, step = 1000; at < sent.size(); at += step, step = step == 1000 ? 2222 : 1000)
        mixer.add(7, sent.constData() + at, static_cast<std::size_t>(std::min(step, sent.size() - at)));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].size(), static_cast<qsizetype>(kPcmBlockBytes));
    EXPECT_EQ(blocks[0] + blocks[1], sent.left(2 * static_cast<qsizetype>(kPcmBlockBytes)));
}

TEST(PcmMixer, StreamsAddUpClippedAndAStalledOneHoldsTheMixOnlyBriefly)
{
    std::vector<QByteArray> blocks;
    PcmMixer mixer([&](const QByteArray& b) { blocks.push_back(b); });
    // Sums that fit, and sums past either end of 16 bits; a block waits for both streams.
    const struct {
        std::int16_t a, b, sum;
    } rows[] = {{1000, -300, 700}, {30000, 10000, 32767}, {-30000, -10000, -32768}, {-32768, 32767, -1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.a);
        blocks.clear();
        mixer.add(1, constant(r.b, kSamples / 2).constData(), kSamples);
        mixer.add(2, constant(r.a, kSamples).constData(), kPcmBlockBytes);
        EXPECT_TRUE(blocks.empty());
        mixer.add(1, constant(r.b, kSamples / 2).constData(), kSamples);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(sampleAt(blocks[0], 0), r.sum);
        EXPECT_EQ(sampleAt(blocks[0], kSamples - 1), r.sum);
    }

    // Stream 2 stalls (a paused program): stream 1 goes on alone once it is
    // three blocks ahead; stream 2's late sound joins the next block.
    blocks.clear();
    for (int i = 0; i < 3; ++i)
        mixer.add(1, constant(100, kSamples).constData(), kPcmBlockBytes);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(sampleAt(blocks[0], 0), 100);
    mixer.add(2, constant(5, kSamples).constData(), kPcmBlockBytes);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(sampleAt(blocks[1], 0), 105);

    // A gap the server reports counts as silence; once stream 2 is gone, stream 1 alone sets the pace.
    mixer.addSilence(2, kPcmBlockBytes);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(sampleAt(blocks[2], 0), 100);
    mixer.remove(2);
    mixer.add(1, constant(9, kSamples).constData(), kPcmBlockBytes);
    EXPECT_EQ(blocks.size(), 4u);
}

TEST(PcmBatcher, FillsMessagesFromASteadyStreamAndLetsWhatIsHeldGoWhenTheSoundPauses)
{
    using std::chrono::milliseconds;
    static_assert(kBlocksPerMessage == 3, "the cases below are written for three blocks a message");
    const PcmBatcher::Clock::time_point t0{};
    const QByteArray one = constant(1, kSamples);
    const QByteArray two = constant(2, kSamples);
    const QByteArray three = constant(3, kSamples);
    PcmBatcher batch;
    EXPECT_EQ(batch.due(t0), std::nullopt);
    EXPECT_TRUE(batch.take(t0).isEmpty());

    // A steady stream, a block every 20 ms (later than that under load): the
    // first block waits past the hold limit while its partners keep coming,
    // and the three leave together.
    batch.add(one, t0);
    EXPECT_EQ(batch.due(t0), kBatchHoldLimit);
    EXPECT_TRUE(batch.take(t0 + milliseconds(20)).isEmpty());
    batch.add(two, t0 + milliseconds(24));
    EXPECT_TRUE(batch.take(t0 + milliseconds(40)).isEmpty());
    EXPECT_EQ(batch.due(t0 + milliseconds(40)), milliseconds(14));
    batch.add(three, t0 + milliseconds(44));
    EXPECT_EQ(batch.due(t0 + milliseconds(44)), milliseconds(0));
    EXPECT_EQ(batch.take(t0 + milliseconds(44)), one + two + three);
    EXPECT_EQ(batch.due(t0 + milliseconds(44)), std::nullopt);

    // The sound stops after one block: it leaves alone once it has waited the limit.
    const auto pause = t0 + milliseconds(100);
    batch.add(one, pause);
    EXPECT_EQ(batch.due(pause + milliseconds(12)), kBatchHoldLimit - milliseconds(12));
    EXPECT_TRUE(batch.take(pause + kBatchHoldLimit - milliseconds(1)).isEmpty());
    EXPECT_EQ(batch.take(pause + kBatchHoldLimit), one);

    // ... or after two: the last sound before the pause waits no longer than a lone block.
    const auto second = pause + milliseconds(100);
    batch.add(one, second);
    batch.add(two, second + milliseconds(20));
    EXPECT_TRUE(batch.take(second + milliseconds(20) + kBatchHoldLimit - milliseconds(1)).isEmpty());
    EXPECT_EQ(batch.take(second + milliseconds(20) + kBatchHoldLimit), one + two);

    // A wake that mixed more blocks than a message sends them at once.
    batch.add(one + two + three + one, pause + milliseconds(300));
    EXPECT_EQ(batch.due(pause + milliseconds(300)), milliseconds(0));
    EXPECT_EQ(batch.take(pause + milliseconds(300)), one + two + three + one);
}

class AppAudioCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        CommandServices services;
        services.appAudio = audio;
        services.channels = &channels;
        services.events = &events;
        services.whenPageGone = [this](std::function<void()> hook) { pageGone = std::move(hook); };
        addAppAudioCommands(dispatcher, services);
    }

    // Starts a capture on channel `channel`; the answer lands in `answers`.
    void start(std::uint32_t channel, std::uint32_t pid = 7, bool exclude = false)
    {
        dispatcher.dispatch(
            QStringLiteral("app_audio_start"),
            QJsonObject{{"pid", static_cast<double>(pid)},
                        {"exclude", exclude},
                        {"onData", QJsonObject{{"__channel", static_cast<double>(channel)}}}},
            [this](const CommandResult& r) { answers.push_back(r.ok ? QStringLiteral("ok") : r.error); });
    }

    static void settle() { QCoreApplication::processEvents(); }

    CommandDispatcher dispatcher{qApp, QThreadPool::globalInstance()};
    std::shared_ptr<FakeAppAudio> audio = std::make_shared<FakeAppAudio>();
    FakeChannelSink channels;
    FakeEventSink events;
    std::function<void()> pageGone;
    std::vector<QString> answers;
};

TEST_F(AppAudioCommands, StartAnswersWhenTheCaptureRunsAndItsBlocksReachTheChannel)
{
    start(41);
    ASSERT_EQ(audio->captures.size(), 1u);
    settle();
    EXPECT_TRUE(answers.empty()) << "the answer waits for the capture";
    auto& capture = audio->captures[0];
    capture.onStarted(std::nullopt);
    const QByteArray block = constant(3, kSamples);
    capture.onBlock(block);
    settle();
    EXPECT_EQ(answers, std::vector<QString>{"ok"});
    ASSERT_EQ(channels.sent.size(), 1u);
    EXPECT_EQ(channels.sent[0], std::make_pair(41u, block));
}

TEST_F(AppAudioCommands, AFailedCaptureAnswersItsReasonAndIsStopped)
{
    start(1);
    audio->captures[0].onStarted(soundServerSilentText());
    settle();
    EXPECT_EQ(answers, std::vector<QString>{soundServerSilentText()});
    EXPECT_FALSE(*audio->captures[0].alive);
}

TEST_F(AppAudioCommands, ANewStartOrAStopOrTheEndOfThePageEndsTheRunningCapture)
{
    start(1);
    start(2); // before the first answered
    ASSERT_EQ(audio->captures.size(), 2u);
    EXPECT_FALSE(*audio->captures[0].alive);
    EXPECT_EQ(answers, std::vector<QString>{captureStoppedText()});
    // The old capture's late words change nothing.
    audio->captures[0].onStarted(std::nullopt);
    audio->captures[0].onBlock(constant(1, kSamples));
    audio->captures[1].onStarted(std::nullopt);
    settle();
    EXPECT_EQ(answers, (std::vector<QString>{captureStoppedText(), "ok"}));
    EXPECT_TRUE(channels.sent.empty());

    // A block already on its way when the capture stops is dropped.
    audio->captures[1].onBlock(constant(1, kSamples));
    dispatcher.dispatch(QStringLiteral("app_audio_stop"), QJsonObject{}, [](const CommandResult&) {});
    settle();
    EXPECT_FALSE(*audio->captures[1].alive);
    EXPECT_TRUE(channels.sent.empty());

    start(3);
    ASSERT_TRUE(pageGone);
    pageGone();
    EXPECT_FALSE(*audio->captures[2].alive);
}

TEST_F(AppAudioCommands, ACaptureTheSoundServerEndsIsLetGoAndThePageHearsWhyOnce)
{
    const QString gone = soundServerGoneText(QStringLiteral("Connection terminated"));
    start(1);
    audio->captures[0].onStarted(std::nullopt);
    settle();
    audio->captures[0].onEnded(gone);
    audio->captures[0].onBlock(constant(1, kSamples)); // read before the end, sent after it
    settle();
    EXPECT_FALSE(*audio->captures[0].alive) << "the ended capture is let go";
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0], std::make_pair(QStringLiteral("app-audio-ended"), QJsonValue(gone)));
    EXPECT_TRUE(channels.sent.empty());

    // A new start runs as on the first day; the end of a capture already
    // replaced or stopped is nobody's news.
    start(2);
    audio->captures[1].onStarted(std::nullopt);
    settle();
    start(3);
    audio->captures[1].onEnded(gone);
    audio->captures[2].onStarted(std::nullopt);
    settle();
    dispatcher.dispatch(QStringLiteral("app_audio_stop"), QJsonObject{}, [](const CommandResult&) {});
    audio->captures[2].onEnded(gone);
    settle();
    EXPECT_EQ(answers, (std::vector<QString>{"ok", "ok", "ok"}));
    EXPECT_FALSE(*audio->captures[1].alive);
    EXPECT_FALSE(*audio->captures[2].alive);
    EXPECT_EQ(events.events.size(), 1u);
}

TEST_F(AppAudioCommands, ChoosesTheProcessesToCapture)
{
    start(1, 7, false);
    start(2, 0, true);
    const auto& one = audio->captures[0].wanted;
    const auto& allButUs = audio->captures[1].wanted;
    EXPECT_FALSE(one(0)) << "a stream with no process belongs to nobody chosen";
    EXPECT_FALSE(one(platform::ownProcessId()));
    EXPECT_FALSE(allButUs(platform::ownProcessId()));
    EXPECT_TRUE(allButUs(0));
}
