#pragma once

#include <QPoint>

class QWindow;

namespace velko::platform {

// Asks the window manager to move `window` with the pointer, as if the move
// had started with the pointer at `anchorGlobal` (logical pixels). False where
// the desktop offers no such request; the caller then falls back to Qt's own
// system move, which starts from wherever the pointer is now.
bool startWindowMoveAt(QWindow* window, const QPoint& anchorGlobal);

} // namespace velko::platform
