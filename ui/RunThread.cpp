#include "RunThread.h"

#include <QFile>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

std::function<void()> OBThread1::WorkerStartHook;
std::atomic<int> OBThread1::runningWorkers_{0};

OBThread1::OBThread1(QObject* parent) : QObject(parent) {
    qRegisterMetaType<tessaly::FileReport>("tessaly::FileReport");
}

tessaly::FileReport OBThread1Execute(const std::string& path, const tessaly::AnalysisRequest& request) {
    return tessaly::AnalysePath(path, request, tessaly::ReadMode::PerOperation);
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
    auto report = std::make_shared<tessaly::FileReport>();
    auto failure = std::make_shared<std::exception_ptr>();
    ++runningWorkers_;
    QThread* worker = QThread::create([report, failure, identify = identifyInRun_,
                                       signatures = identifyInRun_ ? signaturesInRun_ : nullptr, path,
                                       hook = WorkerStartHook] {
        if (hook) hook();
        try {
            tessaly::AnalysisRequest request;
            request.identify = identify;
            request.signatures = signatures.get();
            *report = OBThread1Execute(path, request);
        } catch (...) {
            // The engine reports a file's problems in its report; what it throws (memory running
            // out) is handed to the finish step, which raises it where the application's error
            // box catches it, instead of passing for a file that is not there.
            *failure = std::current_exception();
        }
        --runningWorkers_;
    });
    // QThread::finished fires on the worker; the context object makes it a queued call that
    // simply disappears if this object is gone by then.
    connect(worker, &QThread::finished, this, [this, report, failure, path] {
        // Pairs with the worker's decrement after it wrote the report: Qt's queued call orders
        // the two already, this makes the order visible to ThreadSanitizer as well.
        (void)runningWorkers_.load(std::memory_order_acquire);
        active_ = false;
        if (*failure) std::rethrow_exception(*failure);
        lastRunIdentified_ = report->identification.has_value();
        emit Finish(*report, path);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return true;
}

void OBThread1::StartWorker(QObject* context, std::function<void()> work,
                            std::function<void(const QString& failure)> done) {
    ++runningWorkers_;
    // Written by the worker before it ends, read once it has finished.
    auto failure = std::make_shared<QString>();
    QThread* worker = QThread::create([work = std::move(work), hook = WorkerStartHook, failure] {
        try {
            if (hook) hook();
            work();
        } catch (const std::exception& e) {
            *failure = QString::fromLocal8Bit(e.what());
            if (failure->isEmpty()) *failure = QStringLiteral("未知错误");
        } catch (...) {
            *failure = QStringLiteral("未知错误");
        }
        --runningWorkers_;
    });
    QObject::connect(worker, &QThread::finished, context, [done = std::move(done), failure] {
        (void)runningWorkers_.load(std::memory_order_acquire);
        done(*failure);
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}
