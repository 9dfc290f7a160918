#include "editor/RecordingMediaFacts.h"

#include "common/AppLanguage.h"

#include <cmath>

namespace veltrim {

namespace {

EditError noVideo()
{
    return RecordingEditExporter::error(AppLanguage::text("This recording has no video."));
}

bool isNoVideo(const EditError &error)
{
    const EditError expected = noVideo();
    return error.domain() == expected.domain() && error.code() == expected.code() &&
           error.localizedDescription() == expected.localizedDescription();
}

} // namespace

RecordingMediaFacts probeRecording(const QString &path, bool linkedFromProject)
{
    RecordingMediaFacts facts;
    try {
        facts.tracks = RecordingEditMedia::load(path);
    } catch (const EditError &error) {
        // A project's recording that is there but has no video says so; any
        // other failure means the project's link no longer leads to a movie.
        if (!linkedFromProject || isNoVideo(error))
            throw;
        throw RecordingEditExporter::error(
            AppLanguage::text("Could not open the original video linked to this project."));
    }
    const RecordingEditMedia &tracks = facts.tracks;

    // The length: what the streams hold (the edit model's loading reads it
    // from their packets, not from the file's declared length).
    double end = tracks.duration > 0 ? tracks.duration : NAN;
    facts.duration = end;
    if (!std::isfinite(facts.duration) || facts.duration <= 0.05)
        throw noVideo();

    facts.displaySize = QSizeF(tracks.displaySize());
    facts.audioTracks = int(tracks.audio.size());
    return facts;
}

} // namespace veltrim
