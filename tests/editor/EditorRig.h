#pragma once

// An editor over a made-up recording, with a fake player, fake desktop and
// fake exporter, on Qt's offscreen platform.

#include "EditorFakes.h"
#include "TestSupport.h"

#include "editor/RecordingEditor.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <memory>

namespace veltrim::test {

struct EditorRig {
    FakeEditPlayer *player = nullptr;
    std::shared_ptr<FakeEditorPlatform> platform = std::make_shared<FakeEditorPlatform>();
    FakeExporter exporter;
    std::unique_ptr<RecordingEditor> editor;
    int closedCalls = 0;

    RecordingEditor::Services services()
    {
        auto fake = std::make_unique<FakeEditPlayer>();
        player = fake.get();
        return {std::move(fake), platform, exporter.starter()};
    }

    // A recording `duration` seconds long named `name` in a fresh folder.
    explicit EditorRig(double duration = 60, const QList<RecordingEdit> &edits = {},
                       const QString &name = QStringLiteral("demo.mp4"))
    {
        folder = QDir(scratchDir()).filePath(QStringLiteral("rig-%1").arg(++count()));
        QDir().mkpath(folder);
        source = QDir(folder).filePath(name);
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        file.write("the recording");
        file.close();
        editor = std::make_unique<RecordingEditor>(source, factsOf(source, duration), edits, services());
        editor->closed = [this] { ++closedCalls; };
    }

    // A 1920 x 1080 recording with one sound track, both over its whole
    // length.
    static RecordingMediaFacts factsOf(const QString &source, double duration)
    {
        RecordingMediaFacts facts{duration, {1920, 1080}, 1, {}};
        const RecordingMediaRange whole{0, recordingMediaTime(duration)};
        facts.tracks.asset = source;
        facts.tracks.video = {0, whole};
        facts.tracks.audio = {{1, whole}};
        facts.tracks.duration = duration;
        facts.tracks.naturalSize = {1920, 1080};
        return facts;
    }

    static int &count()
    {
        static int n = 0;
        return n;
    }

    // Moves the player, as playback would.
    void at(double editedTime) { player->time = editedTime; }

    QString status() const { return editor->status->text(); }

    // Waits (by events, not by time) until the export has ended.
    bool exportEnds()
    {
        QDeadlineTimer deadline(20000);
        while (editor->exportTask && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return !editor->exportTask;
    }

    QString folder;
    QString source;
};

inline RecordingEdit maskEdit(RecordingEditRange range, RecordingRect rect = {0.1, 0.1, 0.2, 0.2})
{
    return RecordingEdit::mask({range, rect});
}

} // namespace veltrim::test
