#pragma once

#include <QPoint>

class QWindow;

namespace velko {

// Asks an X11 window manager to move `window` with the pointer, as if the
// move had started with the pointer at `anchorGlobal` (logical pixels).
// False where there is no X11 display.
bool x11StartSystemMove(QWindow* window, const QPoint& anchorGlobal);

} // namespace velko
