#pragma once

#include <QObject>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace velko {

// One screen-capture request at a time, answered by the user. A request that
// arrives while one is open is denied at once; `cancelPending` (the page
// reloads or goes away) denies the open one, and its dialog's late answer is
// then ignored.
class ScreenSharePrompt final {
public:
    // Shows the question and calls `done` once with the user's answer; returns
    // what takes the question away again.
    using Ask = std::function<std::function<void()>(std::function<void(bool)> done)>;
    using Answer = std::function<void(const QUrl& origin, QWebEnginePage::Feature feature, bool granted)>;

    ScreenSharePrompt(Ask ask, Answer answer);

    void request(const QUrl& origin, QWebEnginePage::Feature feature);
    void cancelPending();
    bool pending() const { return static_cast<bool>(state_->open); }

private:
    struct Open {
        QUrl origin;
        QWebEnginePage::Feature feature;
        std::function<void()> dismiss;
    };
    // Shared with the question's callback, which may outlive this object.
    struct State {
        Answer answer;
        std::shared_ptr<Open> open;
    };
    Ask ask_;
    std::shared_ptr<State> state_;
};

// The shell's "Share your screen" dialog over `parent`: the first screen's
// name, size and a thumbnail, "Share screen" / "Cancel". Not blocking: `done`
// gets the answer when the dialog closes (closing it counts as Cancel).
QDialog* showScreenShareDialog(QWidget* parent, std::function<void(bool)> done);

} // namespace velko
