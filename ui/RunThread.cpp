#include "RunThread.h"

#include <QFile>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "UserSignatureRun.h"

std::function<void()> OBThread1::WorkerStartHook;
std::atomic<int> OBThread1::runningWorkers_{0};

OBThread1::OBThread1(QObject* parent) : QObject(parent) {
    qRegisterMetaType<tessaly::AnalysisResult>("tessaly::AnalysisResult");
}

std::string EncodePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

int EndProcessLeavingWorkers(int exitCode) {
    if (OBThread1::RunningWorkers() == 0) return exitCode;
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

bool OBThread1::Execute(const std::string& path, const std::function<void()>& begin) {
    if (active_) return false;
    active_ = true;
    if (begin) begin();

    // The worker owns copies of its input and output only; it never sees this object, so a
    // window closed mid-run cannot be reached from it.
    auto result = std::make_shared<tessaly::AnalysisResult>();
    auto identification = std::make_shared<std::optional<tessaly::Identification>>();
    auto userDbBest = std::make_shared<std::optional<std::string>>();
    auto failure = std::make_shared<std::exception_ptr>();
    ++runningWorkers_;
    QThread* worker = QThread::create([result, identification, userDbBest, failure, identify = identifyInRun_,
                                       userDb = identifyInRun_ ? userDbInRun_ : std::vector<std::string>{}, path,
                                       hook = WorkerStartHook] {
        if (hook) hook();
        try {
            *result = tessaly::OBThread1Execute(path);
            if (identify) *identification = tessaly::IdentifyFile(path);
            if (!userDb.empty()) *userDbBest = tessaly::RunUserSignatures(path, userDb, {}).userdbBest;
        } catch (...) {
            // The engine reports a file's problems in its texts; what it throws (memory running
            // out) is handed to the finish step, which raises it where the application's error
            // box catches it, instead of passing for a file that is not there.
            *failure = std::current_exception();
        }
        --runningWorkers_;
    });
    // QThread::finished fires on the worker; the context object makes it a queued call that
    // simply disappears if this object is gone by then.
    connect(worker, &QThread::finished, this, [this, result, identification, userDbBest, failure, path] {
        // Pairs with the worker's decrement after it wrote the result: Qt's queued call orders
        // the two already, this makes the order visible to ThreadSanitizer as well.
        (void)runningWorkers_.load(std::memory_order_acquire);
        active_ = false;
        if (*failure) std::rethrow_exception(*failure);
        lastIdentification_ = std::move(*identification);
        lastUserDbBest_ = std::move(*userDbBest);
        emit Finish(*result, path);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return true;
}

void OBThread1::StartWorker(QObject* context, std::function<void()> work, std::function<void()> done) {
    ++runningWorkers_;
    QThread* worker = QThread::create([work = std::move(work), hook = WorkerStartHook] {
        if (hook) hook();
        try {
            work();
        } catch (...) {
            // The work reports what it found through what it captured; a throw leaves that as it was.
        }
        --runningWorkers_;
    });
    QObject::connect(worker, &QThread::finished, context, [done = std::move(done)] {
        (void)runningWorkers_.load(std::memory_order_acquire);
        done();
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}
