// Preloaded into the ThreadSanitizer runs of the GUI tests. Debian's Qt is not built for
// ThreadSanitizer, so it cannot see Qt's own locks: every call a worker queues to the GUI
// thread would look like a race on the data it carries. Qt's event queue is a mutex held by
// every post and by the delivery, so each post happens before each later delivery; this
// library says exactly that and nothing more (our own data keeps its own checks): a post
// holds QueueLock while Qt queues the event, and every delivery takes it once first.
#include <QCoreApplication>
#include <QObject>

#include <dlfcn.h>

#include <mutex>

namespace {

// Recursive: a post on the GUI thread may deliver at once, inside the post.
std::recursive_mutex QueueLock;

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

class TAcquireOnDelivery : public QObject {
protected:
    bool eventFilter(QObject*, QEvent*) override {
        std::lock_guard<std::recursive_mutex> sync(QueueLock);
        return false;
    }
};

void InstallFilter() {
    QCoreApplication::instance()->installEventFilter(new TAcquireOnDelivery);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallFilter)

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot,
                                   Qt::ConnectionType type, void* ret) {
    using TFn = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    static const TFn real = Real<TFn>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    // A blocking call waits for the delivery: it must not hold the lock meanwhile.
    if (type == Qt::BlockingQueuedConnection) return real(object, slot, type, ret);
    std::lock_guard<std::recursive_mutex> sync(QueueLock);
    return real(object, slot, type, ret);
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority) {
    using TFn = void (*)(QObject*, QEvent*, int);
    static const TFn real = Real<TFn>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    std::lock_guard<std::recursive_mutex> sync(QueueLock);
    real(receiver, event, priority);
}

// Qt's image code splits large conversions over its thread pool and waits on an
// uninstrumented semaphore, so each segment would look like a race with the painter.
// Here the pool runs each such job at once on the calling thread: the same work, in order.
#include <QThreadPool>

void QThreadPool::start(std::function<void()> functionToRun, int) {
    functionToRun();
}
