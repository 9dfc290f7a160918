#pragma once

// The sound server's sources (PulseAudio, which PipeWire desktops serve
// too), followed live: microphones plugged in or out change the list
// without anyone asking again.
//
//   PulseSourceList sources;                         // or PulseSourceList(serverAddress)
//   connect(&sources, &PulseSourceList::changed, page, &RecordPage::refreshDevices);
//   for (const PulseSource &s : sources.microphones()) ...;   // monitors of outputs left out
//
// Reading the list never waits for the server: it is a copy of what the
// server said last, kept by PulseAudio's own thread behind a mutex. Without
// a server the list is empty; the watcher keeps trying, so a server that
// starts later (or restarts) is picked up. `changed` comes on the thread
// the object lives on (the main thread).

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace veltrim {

struct PulseSource {
    QString name;         // the source's name: the id by which it is recorded
    QString description;  // what the user calls it
    bool monitor = false; // the monitor of an output (what plays), not a microphone
    bool operator==(const PulseSource &) const = default;
};

class PulseSourceList : public QObject
{
    Q_OBJECT
public:
    // `server`: a PulseAudio server address; empty: the user's own server.
    explicit PulseSourceList(const QString &server = {}, QObject *parent = nullptr);
    ~PulseSourceList() override;

    QList<PulseSource> sources() const;
    // The sources that are not monitors of an output.
    QList<PulseSource> microphones() const;
    // True while connected to the server.
    bool connected() const;

signals:
    void changed();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace veltrim
