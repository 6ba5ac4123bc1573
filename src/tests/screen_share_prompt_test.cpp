/*
 * These tests check ScreenSharePrompt, which takes an asker (given a done callback, it returns a
 * dismiss function) and an answer sink (origin, feature, granted). Harness keeps every done
 * callback so a test can play the user's choice later, counts dismissals, and records each answer.
 * Together the tests check that only one question is open at a time, that a request made while one
 * is open is denied at once, that a cancel denies and dismisses the open question, and that
 * answers arriving after a cancel or after the prompt is destroyed are dropped.
 */
#include "core/screen_share_prompt.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velko;

namespace {

struct Answered {
    QUrl origin;
    QWebEnginePage::Feature feature;
    bool granted;
};

// The question is held open until the test answers it.
struct Harness {
    // Each entry is the done callback handed to the asker; calling questions[i](yes) acts as the
    // user's choice for that dialog.
    std::vector<std::function<void(bool)>> questions;
    int dismissed = 0;
    std::vector<Answered> answers;
    // Both lambdas capture this, so they write into this Harness's own vectors and counter.
    ScreenSharePrompt prompt{[this](std::function<void(bool)> done) -> std::function<void()> {
                                 questions.push_back(std::move(done));
                                 return [this] { ++dismissed; };
                             },
                             [this](const QUrl& o, QWebEnginePage::Feature f, bool g) {
                                 answers.push_back({o, f, g});
                             }};
};

const QUrl kApp("velko://app");

TEST(ScreenSharePrompt, AsksOnceAndAnswersWithTheUsersChoice)
{
    // The same flow runs once granting and once denying, each time with a fresh Harness.
    for (const bool yes : {true, false}) {
        Harness h;
        h.prompt.request(kApp, QWebEnginePage::DesktopVideoCapture);
        ASSERT_EQ(h.questions.size(), 1u);
        EXPECT_TRUE(h.answers.empty()); // nothing until the user answers
        h.questions[0](yes);
        ASSERT_EQ(h.answers.size(), 1u);
        EXPECT_EQ(h.answers[0].granted, yes);
        EXPECT_EQ(h.answers[0].origin, kApp);
        EXPECT_EQ(h.answers[0].feature, QWebEnginePage::DesktopVideoCapture);
        EXPECT_FALSE(h.prompt.pending());
    }
}

TEST(ScreenSharePrompt, OnePendingRequestAtATime)
{
    Harness h;
    h.prompt.request(kApp, QWebEnginePage::DesktopVideoCapture);
    // The second request is denied at once under its own feature and without a dialog, so
    // answers[0] belongs to it and not to the open request.
    h.prompt.request(kApp, QWebEnginePage::DesktopAudioVideoCapture);
    EXPECT_EQ(h.questions.size(), 1u); // no second dialog
    ASSERT_EQ(h.answers.size(), 1u);
    EXPECT_FALSE(h.answers[0].granted);
    EXPECT_EQ(h.answers[0].feature, QWebEnginePage::DesktopAudioVideoCapture);
    // The first question is still open and answers for its own request, so the grant lands in
    // answers[1].
    h.questions[0](true);
    ASSERT_EQ(h.answers.size(), 2u);
    EXPECT_TRUE(h.answers[1].granted);
    // Once answered, the next request is asked again.
    h.prompt.request(kApp, QWebEnginePage::DesktopVideoCapture);
    EXPECT_EQ(h.questions.size(), 2u);
}

TEST(ScreenSharePrompt, ACancelDeniesTheOpenRequestAndIgnoresItsLateAnswer)
{
    Harness h;
    h.prompt.cancelPending(); // nothing open: nothing happens
    EXPECT_TRUE(h.answers.empty());
    h.prompt.request(kApp, QWebEnginePage::DesktopVideoCapture);
    h.prompt.cancelPending();
    ASSERT_EQ(h.answers.size(), 1u);
    EXPECT_FALSE(h.answers[0].granted);
    EXPECT_EQ(h.dismissed, 1);
    // The stored callback can still be called after the cancel, but calling it records no second
    // answer.
    h.questions[0](true); // the dialog's answer after the reload
    EXPECT_EQ(h.answers.size(), 1u);
    EXPECT_FALSE(h.prompt.pending());
}

TEST(ScreenSharePrompt, TheLateAnswerOfAPromptThatIsGoneIsIgnored)
{
    // question outlives the prompt, so the call below reaches a done callback whose prompt has
    // already been destroyed.
    std::function<void(bool)> question;
    int answers = 0;
    {
        ScreenSharePrompt prompt(
            [&](std::function<void(bool)> done) -> std::function<void()> {
                question = std::move(done);
                return [] {};
            },
            [&](const QUrl&, QWebEnginePage::Feature, bool) { ++answers; });
        prompt.request(kApp, QWebEnginePage::DesktopVideoCapture);
    }
    question(true);
    EXPECT_EQ(answers, 0);
}

} // namespace
