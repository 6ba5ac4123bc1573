/*
 * Asks the user whether the page may capture the screen, one request at a time. A request arriving
 * while another waits is denied at once. The waiting one is answered by the dialog's result, or
 * denied by cancelPending. The prompt's state is reached from the dialog's callback only through
 * weak pointers, so a result that comes after a cancel, or after the prompt is gone, answers
 * nothing.
 */
#include "core/screen_share_prompt.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace velko {

ScreenSharePrompt::ScreenSharePrompt(Ask ask, Answer answer)
    : ask_(std::move(ask)), state_(std::make_shared<State>(State{std::move(answer), nullptr}))
{
}

void ScreenSharePrompt::request(const QUrl& origin, QWebEnginePage::Feature feature)
{
    // Only one question is open at a time, so a second request is refused rather than queued.
    if (state_->open) {
        state_->answer(origin, feature, false);
        return;
    }
    auto open = std::make_shared<Open>(Open{origin, feature, {}});
    state_->open = open;
    // Weak pointers let a late dialog result find its request already cancelled or replaced, and
    // then do nothing.
    auto dismiss = ask_([weakState = std::weak_ptr<State>(state_), weakOpen = std::weak_ptr<Open>(open)](bool granted) {
        const auto st = weakState.lock();
        const auto mine = weakOpen.lock();
        if (!st || !mine || st->open != mine)
            return; // cancelled meanwhile: already denied
        st->open.reset();
        st->answer(mine->origin, mine->feature, granted);
    });
    // If ask_ answered before returning, the request is already settled and there is nothing left
    // to dismiss.
    if (state_->open == open)
        open->dismiss = std::move(dismiss);
}

void ScreenSharePrompt::cancelPending()
{
    // Clearing and answering before dismissing matters: rejecting the dialog runs its callback,
    // which then finds no matching open request and so does not answer a second time.
    const auto open = std::move(state_->open);
    state_->open.reset();
    if (!open)
        return;
    state_->answer(open->origin, open->feature, false);
    if (open->dismiss)
        open->dismiss();
}

QDialog* showScreenShareDialog(QWidget* parent, std::function<void(bool)> done)
{
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Share your screen"));
    dialog->setObjectName(QStringLiteral("shareScreenDialog"));
    auto* layout = new QVBoxLayout(dialog);

    QScreen* screen = QGuiApplication::primaryScreen();
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!screens.isEmpty())
        screen = screens.first(); // the engine captures the first screen whole
    if (screen) {
        const QSize size = screen->size() * screen->devicePixelRatio();
        auto* title =
            new QLabel(QStringLiteral("%1 · %2×%3").arg(screen->name()).arg(size.width()).arg(size.height()), dialog);
        layout->addWidget(title);
        auto* thumb = new QLabel(dialog);
        thumb->setPixmap(screen->grabWindow(0).scaled(360, 240, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        layout->addWidget(thumb);
    }
    auto* buttons = new QDialogButtonBox(dialog);
    auto* share = buttons->addButton(QStringLiteral("Share screen"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    share->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // finished fires for Share, Cancel and closing the window alike, so done runs however the
    // dialog ends.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [done = std::move(done)](int result) { done(result == QDialog::Accepted); });
    // open() returns at once, so the permission handler does not block while the user decides.
    dialog->open();
    return dialog;
}

} // namespace velko
