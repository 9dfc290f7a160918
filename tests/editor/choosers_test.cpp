// The editor's file choosers as the user meets them: an export or project
// name gets its suffix before the chooser asks whether to replace a file, so
// no file is replaced without that question; the picture chooser opens in
// the home folder; both are drawn dark like the editor.
#include "editor/QtEditorPlatform.h"
#include "settings/Neon.h"

#include "DarkShare.h"
#include "WaitFor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace veltrim;
using veltrim::test::waitFor;

namespace {

// The editor window stand-in, in the dark look.
struct Window {
    QWidget widget;
    Window()
    {
        Neon::apply(&widget);
        widget.resize(900, 600);
        widget.show();
    }
    QFileDialog *chooser() const { return widget.findChild<QFileDialog *>(); }
};

// Answers the next question (a modal message box) with `button`, and
// writes down what it asked.
void answerNextQuestion(QMessageBox::StandardButton button, QStringList *asked)
{
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, asked] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        asked->append(box->text());
        box->button(button)->click();
        poll->deleteLater();
    });
    poll->start();
}

} // namespace

TEST(EditorChoosers, NamesGetTheirSuffixBeforeTheReplaceQuestion)
{
    struct Case {
        const char *typed;
        const char *suffix;
        const char *existing; // a file already in the folder, or ""
        const char *written;
    };
    const Case cases[] = {
        {"clip.mov", "mp4", "", "clip.mov.mp4"},
        {"clip.mov", "mp4", "clip.mov.mp4", "clip.mov.mp4"}, // asked first
        {"clip", "mp4", "", "clip.mp4"},
        {"Clip.MP4", "mp4", "", "Clip.MP4"},
        {"take.v2", "veltrim-project", "", "take.v2.veltrim-project"},
        {"notes", "veltrim-project", "notes.veltrim-project", "notes.veltrim-project"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed + std::string(" existing ") + c.existing);
        QTemporaryDir folder;
        const bool exists = *c.existing != '\0';
        if (exists) {
            QFile file(folder.filePath(QString::fromUtf8(c.existing)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("kept");
        }
        Window window;
        QtEditorPlatform platform;
        std::optional<std::optional<QString>> answer;
        platform.chooseSaveFile(
            &window.widget,
            {folder.path(), QStringLiteral("demo-edited"), QStringLiteral("Files"), QString::fromUtf8(c.suffix)},
            [&](std::optional<QString> path) { answer = path; });
        QFileDialog *chooser = window.chooser();
        ASSERT_NE(chooser, nullptr);
        auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromUtf8(c.typed));

        QStringList asked;
        if (exists) {
            // The first answer keeps the file: the chooser stays, showing
            // the name it asked about.
            answerNextQuestion(QMessageBox::No, &asked);
            static_cast<QDialog *>(chooser)->accept();
            ASSERT_EQ(asked.size(), 1);
            EXPECT_TRUE(asked.first().contains(QString::fromUtf8(c.written))) << asked.first().toStdString();
            EXPECT_FALSE(answer);
            EXPECT_TRUE(chooser->isVisible());
            EXPECT_EQ(name->text(), QString::fromUtf8(c.written));
            answerNextQuestion(QMessageBox::Yes, &asked);
        }
        static_cast<QDialog *>(chooser)->accept();
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(asked.size(), exists ? 2 : 0);
        EXPECT_EQ(*answer, folder.filePath(QString::fromUtf8(c.written)));
    }
}

TEST(EditorChoosers, PictureChooserOpensAtHomeAndEveryChooserIsDark)
{
    Window window;
    QtEditorPlatform platform;
    std::optional<std::optional<QString>> answer;
    platform.chooseImage(&window.widget, [&](std::optional<QString> path) { answer = path; });
    QFileDialog *chooser = window.chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->directory().absolutePath(), QDir::homePath()) << "not the program's working folder";
    ASSERT_TRUE(waitFor([&] { return chooser->isVisible(); }));
    EXPECT_GT(test::darkShare(chooser->grab().toImage()), 0.6);
    chooser->reject();
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);

    // A save chooser whose folder is gone opens at home too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(window.chooser(), nullptr);
    platform.chooseSaveFile(
        &window.widget,
        {QStringLiteral("/nonexistent/folder"), QStringLiteral("demo"), QStringLiteral("Files"), QStringLiteral("mp4")},
        [](std::optional<QString>) {});
    chooser = window.chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->directory().absolutePath(), QDir::homePath());
    EXPECT_GT(test::darkShare(chooser->grab().toImage()), 0.6);
    chooser->reject();
}
