#pragma once

// What the editor needs of the exporter: one job per export that renders the
// edited copy into a file, reports its progress, and ends once, by success or
// failure (a cancelled job fails too). The editor publishes the file at the
// user's destination itself.
//
//   auto job = starter({source, duration, edits, temporaryFile});
//   connect(job.get(), &EditExportJob::progressed, ...); // 0…1
//   connect(job.get(), &EditExportJob::finished, ...);   // file at `to`
//   connect(job.get(), &EditExportJob::failed, ...);     // EditError
//   job->start();
//   ...
//   job->cancel();                                       // then failed()

#include "edit/RecordingEdit.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace veltrim {

struct EditExportRequest {
    QString source;  // the recording
    double duration; // its length in seconds
    QList<RecordingEdit> edits;
    QString to; // where the rendered MP4 goes; nothing exists there yet
};

class EditExportJob : public QObject
{
    Q_OBJECT
public:
    // Starts the work; signals come later, on the main thread.
    virtual void start() = 0;
    // Asks the work to stop; failed() follows once it has cleaned up.
    virtual void cancel() = 0;

signals:
    // The fraction done, 0 to 1.
    void progressed(double fraction);
    void finished();
    void failed(const veltrim::EditError &error);

protected:
    using QObject::QObject;
};

using EditExportStarter = std::function<std::unique_ptr<EditExportJob>(const EditExportRequest &)>;

} // namespace veltrim
