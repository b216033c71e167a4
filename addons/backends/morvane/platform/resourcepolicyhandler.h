#pragma once

#include <QObject>

namespace ResourcePolicy {
class ResourceSet;
}

// The program's one client of the platform's resource policy: a resource set
// of the application class "player" with one audio resource, and a
// three-state view of whether that resource is held. The engine acquires it
// right before playback resumes and releases it a little after a pause or
// stop; the interface may call acquire() and release() and hear granted(),
// denied() and lost(). Nothing native reacts to those signals: playback never
// waits for a grant and never pauses by itself on a loss.
//
// When the manager releases the resource on its own, the handler asks for it
// again at once; otherwise it never retries.
//
// Threads: the handler and its set live on the GUI thread, and the set's
// answers reach the handler there; no locks.
class ResourcePolicyHandler : public QObject
{
    Q_OBJECT

public:
    enum State { Released = 0, Acquired = 1, CommandPending = 2 };
    Q_ENUM(State)

    // Made on first call with the application object as parent; GUI thread
    // only.
    static ResourcePolicyHandler *instance();

    explicit ResourcePolicyHandler(QObject *parent = nullptr);
    ~ResourcePolicyHandler() override;

    State state() const { return state_; }
    ResourcePolicy::ResourceSet *resourceSet() const { return resourceSet_; }

signals:
    void denied();
    void granted();
    void lost();

public slots:
    void acquire();
    void release();

private slots:
    void resourceSetResourcesDenied();
    void resourceSetResourcesGranted();
    void resourceSetResourcesLost();
    void resourceBecameAvailable();
    void resourceReleased();
    void resourceReleasedByManager();

private:
    void setState(State state);

    ResourcePolicy::ResourceSet *resourceSet_;
    State state_;
};
