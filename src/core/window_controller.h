#pragma once

namespace velko {

// The main window as the page's window commands see it.
class WindowController {
public:
    virtual ~WindowController() = default;
    virtual void minimize() = 0;
    virtual void toggleMaximize() = 0;
    virtual void requestClose() = 0; // a close request: meets close-to-tray
    virtual bool isMaximized() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isFullscreen() const = 0;
    virtual void setFullscreen(bool on) = 0;
    virtual bool isVisible() const = 0;
    virtual bool isFocused() const = 0;
    virtual void show() = 0;
    virtual void unminimize() = 0;
    virtual void setFocus() = 0;
    virtual void requestUserAttention() = 0;
    virtual bool startDragging() = 0;
};

} // namespace velko
