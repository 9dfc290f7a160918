// The running program's settings window as the desktop sees it: its title
// reads exactly the looked-up title, and it carries the program's icon.
#include "OwnDisplay.h"
#include "Processes.h"
#include "XScreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

using namespace veltrim::e2e;

namespace {

// The window property's 32-bit items (empty when it is not set).
QList<unsigned long> cardinals(Display *display, unsigned long window, const char *name)
{
    QList<unsigned long> values;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // Asks for up to 1 << 20 items of any type; Xlib hands format-32 items back as longs, which is
    // why each is read as unsigned long.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 20, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto *items = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < count; ++i)
            values << items[i];
    }
    // XGetWindowProperty can return data even when the format check above fails, so it is freed on
    // every path.
    if (data)
        XFree(data);
    return values;
}

QString utf8Property(Display *display, unsigned long window, const char *name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QString text;
    // Only a UTF8_STRING value is accepted, up to 4096 four-byte units; for format 8 `count` is
    // the number of bytes.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 8)
        text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
    if (data)
        XFree(data);
    return text;
}

TEST(SettingsWindowOnX11, TitleIsExactlyTheLookedUpTitleAndTheWindowCarriesTheIcon)
{
    VELTRIM_E2E_NEEDS_PROGRAM();
    VELTRIM_E2E_ON_OWN_DISPLAY(QStringLiteral("--no-tray"), QStringLiteral("--no-sound"));
    XScreen x;
    ASSERT_TRUE(x.error().isEmpty()) << x.error().toStdString();
    VeltrimApp app(veltrimBinary());
    app.setSetting(QStringLiteral("appLanguage"), QStringLiteral("en"));
    QString error;
    ASSERT_TRUE(app.start(&error)) << error.toStdString();
    // The first start may take up to a minute; the program's output is printed with the failure to
    // show where it stopped.
    ASSERT_TRUE(app.waitUntilReady(x, 60000, &error)) << error.toStdString() << app.output().toStdString();

    unsigned long settings = 0;
    // Scans the process's mapped windows until a name begins with the title; when several do, the
    // last one in the list wins.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const TopLevel &t : x.windowsOf(app.pid(), true))
                if (t.name.startsWith(QStringLiteral("Veltrim Settings")))
                    settings = t.id;
            return settings != 0;
        },
        5000, 20))
        << "no settings window on screen";
    // The prefix match above allows a suffix, so here the _NET_WM_NAME property must equal the
    // title exactly, and the loop below checks the name TopLevel reports for the same window.
    EXPECT_EQ(utf8Property(x.display(), settings, "_NET_WM_NAME").toStdString(), "Veltrim Settings");
    for (const TopLevel &t : x.windowsOf(app.pid(), true))
        if (t.id == settings)
            EXPECT_EQ(t.name.toStdString(), "Veltrim Settings");

    // _NET_WM_ICON: width, height, then the pixels of each size.
    const QList<unsigned long> icon = cardinals(x.display(), settings, "_NET_WM_ICON");
    // Width and height come first, so fewer than two items means there is nothing to check.
    ASSERT_GE(icon.size(), 2) << "the window has no icon of its own";
    EXPECT_GE(icon[0], 16u);
    EXPECT_EQ(icon[0], icon[1]) << "a square icon";
    qsizetype opaque = 0;
    // Pixels start at index 2 and end after width times height items or at the list's end, so a
    // short property is never read past its end; each item carries alpha in bits 24 to 31.
    for (qsizetype i = 2; i < qsizetype(2 + icon[0] * icon[1]) && i < icon.size(); ++i)
        if ((icon[i] >> 24) > 128)
            ++opaque;
    // More than an eighth of the first icon's pixels must be mostly opaque, e.g. more than 32 of a
    // 16 by 16 icon's 256.
    EXPECT_GT(opaque, qsizetype(icon[0] * icon[1] / 8)) << "the icon draws something";
}

} // namespace
