// The analysis run's thread: begin on the caller's thread, execute on a fresh worker thread,
// finish back on the thread that owns the OBThread1 object (the user-interface thread).
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <string>

#include "Analysis.h"

class OBThread1 : public QObject {
    Q_OBJECT
public:
    explicit OBThread1(QObject* parent = nullptr);

    // Refused (false) while a run is active. Otherwise calls begin, then starts a worker that
    // runs OBThread1Execute(path); Finish is emitted once the worker has ended. path is the
    // file system's bytes, which need not be text.
    bool Execute(const std::string& path, const std::function<void()>& begin);
    bool Active() const { return active_; }

    // Test hook: called on the worker thread before it reads the file.
    static std::function<void()> WorkerStartHook;
    // Workers started and not yet ended, across all instances.
    static int RunningWorkers() { return runningWorkers_.load(); }

signals:
    void Finish(const tessaly::AnalysisResult& result, const std::string& path);

private:
    bool active_ = false;
    static std::atomic<int> runningWorkers_;
};

// What main returns with: a worker still running when the window has gone is abandoned, and
// the process then ends without running static destructors under its feet.
int EndProcessLeavingWorkers(int exitCode);

// How the file system spells a path typed or dropped into the window.
std::string EncodePath(const QString& path);
