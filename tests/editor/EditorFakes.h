#pragma once

// Fakes of what the editor needs: a player whose seeks the test completes, a
// desktop whose questions and choosers the test answers, and an exporter
// whose jobs the test drives. Each fake keeps what it was asked.

#include "edit/RecordingEdit.h"
#include "editor/EditExport.h"
#include "editor/EditPlayer.h"
#include "editor/EditorPlatform.h"
#include "editor/RecordingEditor.h"

#include <QApplication>
#include <QFile>
#include <QList>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

// Readable QStrings in test failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace veltrim::test {

// A black view that draws the preview's overlay and hands it the mouse.
class FakeVideoView : public QWidget
{
public:
    FakeVideoView(QWidget *parent, EditVideoOverlay overlay)
        : QWidget(parent)
        , m_overlay(std::move(overlay))
    {
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        m_overlay.paint(painter);
    }
    void mousePressEvent(QMouseEvent *event) override { m_overlay.mouse(event); }
    void mouseMoveEvent(QMouseEvent *event) override { m_overlay.mouse(event); }
    void mouseReleaseEvent(QMouseEvent *event) override { m_overlay.mouse(event); }

private:
    EditVideoOverlay m_overlay;
};

class FakeEditPlayer : public EditPlayer
{
public:
    struct Seek {
        double target;
        SeekCompletion completion;
    };

    QList<EditPlaybackItem> items;
    QList<Seek> seeks;
    bool paused = true;
    double time = 0;
    int plays = 0;
    bool removed = false;
    // The next replaceItem throws, as a player whose item cannot be built.
    bool failNextReplace = false;

    void replaceItem(const EditPlaybackItem &item) override
    {
        if (failNextReplace) {
            failNextReplace = false;
            throw RecordingEditExporter::error(QStringLiteral("no item"));
        }
        items.append(item);
        time = 0;
    }
    void removeItem() override { removed = true; }
    void seek(double seconds, SeekCompletion completion) override { seeks.append({seconds, std::move(completion)}); }
    void play() override
    {
        paused = false;
        ++plays;
    }
    void pause() override { paused = true; }
    bool isPaused() const override { return paused; }
    double currentTime() const override { return time; }
    EditVideoView makeVideoView(QWidget *parent, EditVideoOverlay overlay) override
    {
        auto *view = new FakeVideoView(parent, std::move(overlay));
        redraws = 0;
        return {view,
                [this, view] {
                    ++redraws;
                    view->update();
                },
                [view](Qt::CursorShape shape) { view->setCursor(shape); }};
    }
    int redraws = 0;

    // Completes seek i as reaching its target (the player's time moves
    // there), then lets the editor handle it.
    void complete(int i, bool finished = true)
    {
        if (finished)
            time = seeks[i].target;
        seeks[i].completion(finished);
        QApplication::processEvents();
    }
    void completeLast() { complete(int(seeks.size()) - 1); }
};

// Answers questions and choosers when the test says so.
class FakeEditorPlatform : public EditorPlatform
{
public:
    std::optional<EditorTextSheet> textSheet;
    std::function<void(std::optional<QString>)> textAnswer;
    std::optional<EditorCloseSheet> closeSheet;
    std::function<void(EditorCloseAnswer)> closeAnswer;
    std::function<void(std::optional<QString>)> imageAnswer;
    std::optional<EditorSaveChooser> saveChooser;
    std::function<void(std::optional<QString>)> saveAnswer;
    QStringList revealed;
    std::function<void(bool)> revealAnswer;
    std::optional<QSizeF> screen = QSizeF(1440, 875);
    int questions = 0;

    void askText(QWidget *, const EditorTextSheet &sheet, std::function<void(std::optional<QString>)> answer) override
    {
        ++questions;
        textSheet = sheet;
        textAnswer = std::move(answer);
    }
    void askToClose(QWidget *, const EditorCloseSheet &sheet, std::function<void(EditorCloseAnswer)> answer) override
    {
        ++questions;
        closeSheet = sheet;
        closeAnswer = std::move(answer);
    }
    void chooseImage(QWidget *, std::function<void(std::optional<QString>)> answer) override
    {
        ++questions;
        imageAnswer = std::move(answer);
    }
    void chooseSaveFile(QWidget *, const EditorSaveChooser &chooser,
                        std::function<void(std::optional<QString>)> answer) override
    {
        ++questions;
        saveChooser = chooser;
        saveAnswer = std::move(answer);
    }
    void reveal(const QString &path, std::function<void(bool)> shown) override
    {
        revealed.append(path);
        revealAnswer = std::move(shown);
    }
    std::optional<QSizeF> screenSize() const override { return screen; }

    // Each answer is given once; the callback is dropped first, as a
    // dialog that has gone.
    template <class Answer, class Value>
    static void give(Answer &answer, Value value)
    {
        auto callback = std::move(answer);
        answer = nullptr;
        ASSERT_TRUE(callback) << "nothing was asked";
        callback(std::move(value));
        QApplication::processEvents();
    }
    void answerText(std::optional<QString> text) { give(textAnswer, std::move(text)); }
    void answerClose(EditorCloseAnswer answer) { give(closeAnswer, answer); }
    void answerImage(std::optional<QString> path) { give(imageAnswer, std::move(path)); }
    void answerSave(std::optional<QString> path) { give(saveAnswer, std::move(path)); }
};

// One export job the test drives.
class FakeExportJob : public EditExportJob
{
public:
    explicit FakeExportJob(EditExportRequest request)
        : request(std::move(request))
    {}
    EditExportRequest request;
    bool started = false;
    bool cancelled = false;

    void start() override { started = true; }
    void cancel() override
    {
        cancelled = true;
        emit failed(EditError(QStringLiteral("Cancel"), 1, QStringLiteral("cancelled")));
    }
    // Renders: writes `bytes` where the editor asked for the file.
    void finish(const QByteArray &bytes = "rendered movie")
    {
        QFile file(request.to);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        file.close();
        emit finished();
    }
};

struct FakeExporter {
    QList<QPointer<FakeExportJob>> jobs;
    EditExportStarter starter()
    {
        return [this](const EditExportRequest &request) {
            auto job = std::make_unique<FakeExportJob>(request);
            jobs.append(job.get());
            return job;
        };
    }
    FakeExportJob *last() const { return jobs.isEmpty() ? nullptr : jobs.last().data(); }
};

} // namespace veltrim::test
