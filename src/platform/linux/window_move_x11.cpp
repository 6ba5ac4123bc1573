#include "platform/window_move.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>

namespace velko::platform {

// _NET_WM_MOVERESIZE, anchored at the press; false without an X11 display
// (Wayland, offscreen).
bool startWindowMoveAt(QWindow* window, const QPoint& anchorGlobal)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || !window)
        return false;

    static constexpr char kName[] = "_NET_WM_MOVERESIZE";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t moveResize = atom->atom;
    std::free(atom);
    if (moveResize == XCB_ATOM_NONE)
        return false;

    const qreal ratio = window->devicePixelRatio();
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(window->winId());
    ev.type = moveResize;
    ev.data.data32[0] = static_cast<uint32_t>(qRound(anchorGlobal.x() * ratio));
    ev.data.data32[1] = static_cast<uint32_t>(qRound(anchorGlobal.y() * ratio));
    ev.data.data32[2] = 8; // _NET_WM_MOVERESIZE_MOVE
    ev.data.data32[3] = XCB_BUTTON_INDEX_1;
    ev.data.data32[4] = 1; // normal application

    // The press gave this client an implicit pointer grab; the window
    // manager needs the pointer for itself.
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    return true;
}

} // namespace velko::platform
