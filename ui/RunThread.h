// The analysis run's thread: begin on the caller's thread, execute on a fresh worker thread,
// finish back on the thread that owns the OBThread1 object (the user-interface thread).
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Analysis.h"

class OBThread1 : public QObject {
    Q_OBJECT
public:
    explicit OBThread1(QObject* parent = nullptr);

    // Refused (false) while a run is active. Otherwise calls begin, then starts a worker that
    // runs OBThread1Execute(path); Finish is emitted with its report once the worker has ended.
    // path is the file system's bytes, which need not be text.
    bool Execute(const std::string& path, const std::function<void()>& begin);
    bool Active() const { return active_; }

    // With this on, each later run's worker also identifies the file's toolchain (the report's
    // identification is empty for runs made with it off).
    void SetIdentifyInRun(bool on) { identifyInRun_ = on; }
    // Whether the last finished run identified its file.
    bool LastRunIdentified() const { return lastRunIdentified_; }
    // The user's signatures that a run made with identification on also matches; loaded once
    // by the caller and shared read-only with the workers.
    void SetUserSignaturesInRun(std::shared_ptr<const tessaly::UserSignatures> signatures) {
        signaturesInRun_ = std::move(signatures);
    }

    // Runs work on a fresh worker thread, counted and hooked like a run's worker, then done on
    // context's thread with why the work threw (empty when it did not); done is dropped when
    // context has gone by then.
    static void StartWorker(QObject* context, std::function<void()> work,
                            std::function<void(const QString& failure)> done);

    // Test hook: called on the worker thread before it reads the file; what it throws in a
    // StartWorker worker counts as the work's failure.
    static std::function<void()> WorkerStartHook;
    // Workers started and not yet ended, across all instances.
    static int RunningWorkers() { return runningWorkers_.load(); }

signals:
    void Finish(const tessaly::FileReport& report, const std::string& path);

private:
    bool active_ = false;
    bool identifyInRun_ = false;
    bool lastRunIdentified_ = false;
    std::shared_ptr<const tessaly::UserSignatures> signaturesInRun_;
    static std::atomic<int> runningWorkers_;
};

// The window's execute step: the engine's analysis of path over per-operation reads, so that
// the file is never held open while the steps run.
tessaly::FileReport OBThread1Execute(const std::string& path, const tessaly::AnalysisRequest& request = {});

// What main returns with: a worker still running when the window has gone is abandoned, and
// the process then ends without running static destructors under its feet.
int EndProcessLeavingWorkers(int exitCode);

// How the file system spells a path typed or dropped into the window.
std::string EncodePath(const QString& path);
