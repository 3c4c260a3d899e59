/*
 * Reads back through Xlib what the window style functions set on a real window: the input shape
 * that lets clicks pass through, and the hint that tells window managers not to give focus.
 */
#include <gtest/gtest.h>
// Xlib after gtest: its macros break gtest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <stdlib.h>

#include "app/xvfb.hpp"
#include "shell/x11/window_style.hpp"

namespace {

TEST(X11WindowStyle, EmptyInputShapeAndNoFocusHint) {
    kavri::testing::Xvfb server;
    if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
    ::setenv("DISPLAY", server.name(), 1);
    Display* display = XOpenDisplay(server.name());
    ASSERT_NE(display, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);

    // Counts the rectangles of the input shape: one for an ordinary window, zero when pointer
    // events fall through. The count starts at -1 so a query that fills in nothing matches
    // neither.
    const auto input_rectangles = [&] {
        int count = -1, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
        if (rects != nullptr) XFree(rects);
        return count;
    };
    EXPECT_EQ(input_rectangles(), 1) << "a new window takes input everywhere";
    ASSERT_TRUE(kavri::shell::x11::set_ignore_cursor_events(window, true));
    EXPECT_EQ(input_rectangles(), 0);
    ASSERT_TRUE(kavri::shell::x11::set_ignore_cursor_events(window, false));
    EXPECT_EQ(input_rectangles(), 1);

    ASSERT_TRUE(kavri::shell::x11::set_focusable(window, false));
    XWMHints* hints = XGetWMHints(display, window);
    // XGetWMHints returns null when the property is absent, and this window was created without
    // one.
    ASSERT_NE(hints, nullptr);
    // The input field has meaning only while its flag bit is set, so both are checked.
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_EQ(hints->input, False);
    XFree(hints);

    EXPECT_FALSE(kavri::shell::x11::set_focusable(0, false));
    XCloseDisplay(display);
}

}  // namespace
