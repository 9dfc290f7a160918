#pragma once

// The editor's export job on the edit model's exporter: renders the edited
// copy with RecordingEditExportJob (a worker thread per attempt, the stall
// watchdog and its one retry, the render folder in the user's cache folder)
// and passes its progress and its end on as EditExport signals.
//
//   services.exporter = EditExportRenderJob::starter();
//   auto job = services.exporter({source, duration, edits, temporaryFile});
//   connect(job.get(), &EditExportJob::progressed, ...); // edited time encoded
//   job->start();

#include "edit/RecordingEditExporter.h"
#include "editor/EditExport.h"

namespace veltrim {

class EditExportRenderJob final : public EditExportJob
{
    Q_OBJECT
public:
    // Renders the request for real.
    explicit EditExportRenderJob(const EditExportRequest &request);
    // Renders with the given environment (tests pass a render folder, a
    // clock or a fake operation).
    EditExportRenderJob(const EditExportRequest &request, RecordingEditExportJob::Environment environment);

    void start() override;
    void cancel() override;

    const RecordingEditExportJob &job() const { return m_job; }

    // Makes a real job for each request.
    static EditExportStarter starter();

private:
    RecordingEditExportJob m_job;
};

} // namespace veltrim
