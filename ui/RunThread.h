// The analysis run's thread: begin on the caller's thread, execute on a fresh worker thread,
// finish back on the thread that owns the OBThread1 object (the user-interface thread).
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Analysis.h"
#include "identify/Identify.h"

class OBThread1 : public QObject {
    Q_OBJECT
public:
    explicit OBThread1(QObject* parent = nullptr);

    // Refused (false) while a run is active. Otherwise calls begin, then starts a worker that
    // runs OBThread1Execute(path); Finish is emitted once the worker has ended. path is the
    // file system's bytes, which need not be text.
    bool Execute(const std::string& path, const std::function<void()>& begin);
    bool Active() const { return active_; }

    // With this on, each later run's worker also identifies the file's toolchain, and the
    // finish step finds the answer in LastIdentification (empty for runs made with it off).
    void SetIdentifyInRun(bool on) { identifyInRun_ = on; }
    const std::optional<tessaly::Identification>& LastIdentification() const { return lastIdentification_; }
    // The user's PEiD databases (file system bytes) that a run made with identification on also
    // matches; LastUserDbBest is that run's best entry (8-bit text), empty otherwise.
    void SetUserDbInRun(std::vector<std::string> files) { userDbInRun_ = std::move(files); }
    const std::optional<std::string>& LastUserDbBest() const { return lastUserDbBest_; }

    // Runs work on a fresh worker thread, counted and hooked like a run's worker, then done on
    // context's thread; done is dropped when context has gone by then.
    static void StartWorker(QObject* context, std::function<void()> work, std::function<void()> done);

    // Test hook: called on the worker thread before it reads the file.
    static std::function<void()> WorkerStartHook;
    // Workers started and not yet ended, across all instances.
    static int RunningWorkers() { return runningWorkers_.load(); }

signals:
    void Finish(const tessaly::AnalysisResult& result, const std::string& path);

private:
    bool active_ = false;
    bool identifyInRun_ = false;
    std::optional<tessaly::Identification> lastIdentification_;
    std::vector<std::string> userDbInRun_;
    std::optional<std::string> lastUserDbBest_;
    static std::atomic<int> runningWorkers_;
};

// What main returns with: a worker still running when the window has gone is abandoned, and
// the process then ends without running static destructors under its feet.
int EndProcessLeavingWorkers(int exitCode);

// How the file system spells a path typed or dropped into the window.
std::string EncodePath(const QString& path);
