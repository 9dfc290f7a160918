#include "editor/RecordingMediaFacts.h"

#include "common/AppLanguage.h"
#include "edit/RecordingMediaInput.h"

#include <cmath>

namespace veltrim {

RecordingMediaFacts probeRecording(const QString &path, bool linkedFromProject)
{
    RecordingMediaFacts facts;
    try {
        facts.tracks = RecordingEditMedia::load(path);
    } catch (const RecordingOpenError &) {
        // The project's link does not lead to a movie; every other failure
        // of a linked recording says what is wrong with it.
        if (!linkedFromProject)
            throw;
        throw RecordingEditExporter::error(
            AppLanguage::text("Could not open the original video linked to this project."));
    }
    const RecordingEditMedia &tracks = facts.tracks;

    // The length: the container's, or the end of the longest track when
    // that lies further.
    double end = tracks.duration > 0 ? tracks.duration : NAN;
    const auto reach = [&end](const RecordingEditMedia::Source &source) {
        if (source.available.duration <= 0)
            return;
        const double ends = recordingSeconds(source.available.end());
        if (!(ends <= end))
            end = ends;
    };
    reach(tracks.video);
    for (const RecordingEditMedia::Source &source : tracks.audio)
        reach(source);
    facts.duration = end;
    if (!std::isfinite(facts.duration) || facts.duration <= 0.05)
        throw RecordingEditExporter::error(AppLanguage::text("This recording has no video."));

    facts.displaySize = QSizeF(tracks.displaySize());
    facts.audioTracks = int(tracks.audio.size());
    return facts;
}

} // namespace veltrim
