#include "editor/EditExportRenderJob.h"

namespace veltrim {

EditExportRenderJob::EditExportRenderJob(const EditExportRequest &request)
    : EditExportRenderJob(request, RecordingEditExportJob::rendering(request.source, request.duration, request.edits))
{}

EditExportRenderJob::EditExportRenderJob(const EditExportRequest &request,
                                         RecordingEditExportJob::Environment environment)
    : m_job(request.to, std::move(environment))
{
    // The inner job reports from the event loop (its end) or from its
    // progress timer, never from inside start() or cancel(); it goes with
    // this object, and then reports nothing more.
    m_job.progressed = [this](double fraction) { emit progressed(fraction); };
    m_job.finished = [this] { emit finished(); };
    m_job.failed = [this](const EditError &error) { emit failed(error); };
}

void EditExportRenderJob::start()
{
    m_job.start();
}

void EditExportRenderJob::cancel()
{
    // Before start() the inner job only remembers the wish; the end follows
    // once it is started, as the editor always does at once.
    m_job.cancel();
}

EditExportStarter EditExportRenderJob::starter()
{
    return [](const EditExportRequest &request) -> std::unique_ptr<EditExportJob> {
        return std::make_unique<EditExportRenderJob>(request);
    };
}

} // namespace veltrim
