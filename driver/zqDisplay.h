/* zqDisplay: flat C interface of the display library.
 *
 * One window shows the newest image handed to its display, scaled to fit with
 * its aspect ratio kept. The window lives on a thread of the library's own, so
 * the caller's threads never wait for the screen. Without a screen every
 * operation still succeeds and nothing is shown. The environment variables
 * ZQ_DISPLAY_NO_WINDOW and ZQ_DISPLAY_PNG are described in display/README.md.
 *
 * Operations returning int32_t give ZQ_DISPLAY_OK or ZQ_DISPLAY_REFUSED; a
 * refusal (null handle, bad image, foreign format code) is quiet and changes
 * nothing that is shown. No operation throws or prints, except that a failure
 * to open a window or to write the PNG file is told once on standard error.
 */
#ifndef ZQ_DISPLAY_H
#define ZQ_DISPLAY_H

#include <stdint.h>

/* Marks the library's interface: built with hidden visibility, the library
 * exports these functions and nothing else. */
#if defined(__GNUC__)
#define ZQ_DISPLAY_API __attribute__((visibility("default")))
#else
#define ZQ_DISPLAY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZQWindow ZQWindow;
typedef struct ZQDisplay ZQDisplay;

#define ZQ_DISPLAY_OK 0
#define ZQ_DISPLAY_REFUSED (-1)

/* ---- window (create, show and destroy on one thread) ------------------ */
/* Opens a hidden, resizable window titled `title` (UTF-8) and returns once it
 * exists, or once it is clear that there is no screen. Null only when memory
 * runs out. Only one window at a time reaches the screen; windows created
 * while one is open run without a screen. */
ZQ_DISPLAY_API ZQWindow* windowCreate(const char* title);
/* Makes the window visible; returns once it is. */
ZQ_DISPLAY_API int32_t windowShow(ZQWindow* window);
/* The display of the window, valid until windowDestroy. */
ZQ_DISPLAY_API ZQDisplay* windowGetDisplay(ZQWindow* window);
/* Closes the window and frees it with its display; writes the PNG file when
 * ZQ_DISPLAY_PNG asks for one. No display call may run at the same time. */
ZQ_DISPLAY_API int32_t windowDestroy(ZQWindow* window);

/* ---- display (one thread at a time, any thread) ----------------------- */
/* Non-zero when images of the GenDC/PFNC `pixelFormat` can be shown. Then
 * *displayFormat and *formatDetail receive the library's own codes to pass to
 * displaySetImage; on zero both are left as they were. Any thread. */
ZQ_DISPLAY_API int32_t displayCanShowFormat(uint32_t pixelFormat, int32_t* displayFormat,
                                            int32_t* formatDetail);
/* Makes the display refer to one image: *planes is the address of its first
 * pixel, planeCount must be 1, linePitch (bytes from one line to the next) at
 * least one line wide. The pixels are read only by the next displayUpdate. */
ZQ_DISPLAY_API int32_t displaySetImage(ZQDisplay* display, const void* const* planes,
                                       int32_t planeCount, int32_t displayFormat, uint32_t width,
                                       uint32_t height, int32_t formatDetail, uint32_t linePitch);
/* Hands the image set last to the window: its pixels are copied when the
 * window has taken the copy before or that copy is older than one refresh of
 * the screen, and at every call when ZQ_DISPLAY_PNG is set; otherwise the
 * image is dropped. Conversion happens on the window's thread. Never waits
 * for the screen and keeps no reference to the caller's pixels afterwards. */
ZQ_DISPLAY_API int32_t displayUpdate(ZQDisplay* display);

#ifdef __cplusplus
}
#endif

#endif /* ZQ_DISPLAY_H */
