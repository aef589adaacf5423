"""What the bench sees on its private X display, read with libX11 through
ctypes (no toolkit, no subprocess per look), with time.monotonic() stamps
comparable to the bench's own.

- MapWatch: the moment a top-level window of at least a given width is mapped
  (shown), from the root window's MapNotify events;
- count_colour: how many pixels of a window or the screen have one exact
  colour, from one XGetImage.
"""
import ctypes
import ctypes.util
import os
import select
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                              ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                              ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                              ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XSetErrorHandler.restype = ctypes.c_void_p

# A window gone between its event and our look at it is no error of ours.
_ERROR_HANDLER_TYPE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ERROR_HANDLER = _ERROR_HANDLER_TYPE(lambda display, event: 0)
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER_TYPE]
_x11.XSetErrorHandler(_ERROR_HANDLER)

_MAP_NOTIFY = 19
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_Z_PIXMAP = 2
_ALL_PLANES = 0xFFFFFFFFFFFFFFFF


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Display:
    def __init__(self):
        self.dpy = _x11.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.dpy:
            raise RuntimeError("cannot open the display " + os.environ["DISPLAY"])
        self.root = _x11.XDefaultRootWindow(self.dpy)

    def close(self):
        if self.dpy:
            _x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def size(self, window):
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        w, h, bw, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not _x11.XGetGeometry(self.dpy, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                 ctypes.byref(w), ctypes.byref(h), ctypes.byref(bw), ctypes.byref(depth)):
            return 0, 0
        return w.value, h.value

    def count_colour(self, rgb, window=None):
        """Pixels of a window (by default the whole screen) with exactly this
        colour (0xRRGGBB). A window gone or not yet viewable counts none."""
        window = window or self.root
        width, height = self.size(window)
        if not width or not height:
            return 0
        image = _x11.XGetImage(self.dpy, window, 0, 0, width, height, _ALL_PLANES, _Z_PIXMAP)
        if not image:
            return 0
        try:
            info = _XImage.from_address(image)
            if info.bits_per_pixel != 32 or info.byte_order != 0:
                raise RuntimeError("the bench expects a 24-bit LSB-first screen (Xvfb -screen 0 WxHx24)")
            data = ctypes.string_at(info.data, info.bytes_per_line * info.height)
        finally:
            _x11.XFree(_XImage.from_address(image).data)
            _x11.XFree(image)
        # Pixels are B, G, R, pad; a match across two pixels is not a colour
        # any page here paints, so a plain count of the three bytes does.
        return data.count(bytes(((rgb >> 0) & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF)))


class MapWatch:
    """Watches for a top-level window at least `min_width` wide being shown.
    Create it before starting the program: events before it are not seen."""

    def __init__(self, display, min_width):
        self.display = display
        self.min_width = min_width
        _x11.XSelectInput(display.dpy, display.root, _SUBSTRUCTURE_NOTIFY_MASK)
        _x11.XSync(display.dpy, 0)
        self._event = (ctypes.c_long * 24)()

    def close(self):
        _x11.XSelectInput(self.display.dpy, self.display.root, 0)
        _x11.XSync(self.display.dpy, 0)

    def wait(self, timeout):
        """(time.monotonic(), window) of the first such map, or None after
        `timeout` s."""
        deadline = time.monotonic() + timeout
        fd = _x11.XConnectionNumber(self.display.dpy)
        while True:
            while _x11.XPending(self.display.dpy):
                _x11.XNextEvent(self.display.dpy, self._event)
                seen = time.monotonic()
                raw = ctypes.string_at(ctypes.addressof(self._event), 48)
                if int.from_bytes(raw[0:4], "little") != _MAP_NOTIFY:
                    continue
                window = int.from_bytes(raw[40:48], "little")
                if self.display.size(window)[0] >= self.min_width:
                    return seen, window
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([fd], [], [], min(left, 0.5))
