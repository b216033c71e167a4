// The audio resource client: the resource set "player" and the state table
// that follows the manager's answers.
#include "platform/resourcepolicyhandler.h"

#include "debugtrace.h"
#include "resourcepolicy.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// Turns a State into text for the debug trace; a value outside the enum prints "Unknown".
const char *stateName(ResourcePolicyHandler::State state)
{
    switch (state) {
    case ResourcePolicyHandler::Released:
        return "Released";
    case ResourcePolicyHandler::Acquired:
        return "Acquired";
    case ResourcePolicyHandler::CommandPending:
        return "CommandPending";
    }
    return "Unknown";
}

} // namespace

ResourcePolicyHandler *ResourcePolicyHandler::instance()
{
    // A QPointer, so that a handler that went with its application object is
    // not handed out again.
    static QPointer<ResourcePolicyHandler> handler;
    // If the application object deleted the handler, the QPointer reads null and a new handler is
    // made.
    if (!handler)
        handler = new ResourcePolicyHandler(QCoreApplication::instance());
    return handler;
}

ResourcePolicyHandler::ResourcePolicyHandler(QObject *parent)
    : QObject(parent),
      resourceSet_(new ResourcePolicy::ResourceSet(QStringLiteral("player"), this)),
      state_(Released)
{
    // The set gets one audio resource tagged with this process's id and a "media.name" tag of "*";
    // update() passes that configuration to the set before any answer is connected.
    auto *audio = new ResourcePolicy::AudioResource(QStringLiteral("player"));
    audio->setProcessID(quint32(QCoreApplication::applicationPid()));
    audio->setStreamTag(QStringLiteral("media.name"), QStringLiteral("*"));
    resourceSet_->addResourceObject(audio);
    resourceSet_->update();

    // The string-based connections let slots take fewer arguments than the signals, so the
    // resource type lists are dropped.
    connect(resourceSet_, SIGNAL(resourcesDenied()), this, SLOT(resourceSetResourcesDenied()));
    connect(resourceSet_, SIGNAL(resourcesGranted(QList<ResourcePolicy::ResourceType>)), this,
            SLOT(resourceSetResourcesGranted()));
    connect(resourceSet_, SIGNAL(lostResources()), this, SLOT(resourceSetResourcesLost()));
    connect(resourceSet_, SIGNAL(resourcesBecameAvailable(QList<ResourcePolicy::ResourceType>)),
            this, SLOT(resourceBecameAvailable()));
    connect(resourceSet_, SIGNAL(resourcesReleased()), this, SLOT(resourceReleased()));
    connect(resourceSet_, SIGNAL(resourcesReleasedByManager()), this,
            SLOT(resourceReleasedByManager()));
}

ResourcePolicyHandler::~ResourcePolicyHandler() = default;

void ResourcePolicyHandler::setState(State state)
{
    state_ = state;
    debugPrint(QString::asprintf("state: %s", stateName(state)));
}

void ResourcePolicyHandler::acquire()
{
    DEBUG_SCOPE();
    // Calls from Released or CommandPending both move to CommandPending and ask the manager.
    if (state_ == Acquired)
        return;
    // Also while a request is pending: the manager is simply asked again.
    setState(CommandPending);
    debugPrint(QStringLiteral("ACQUIRING!!!"));
    resourceSet_->acquire();
}

void ResourcePolicyHandler::release()
{
    DEBUG_SCOPE();
    if (state_ == Released)
        return;
    // The state turns Released before the manager answers, so a grant that arrives afterwards is
    // ignored because the state is no longer CommandPending.
    setState(Released);
    debugPrint(QStringLiteral("RELEASING!!!"));
    resourceSet_->release();
}

void ResourcePolicyHandler::resourceSetResourcesDenied()
{
    DEBUG_SCOPE();
    // A denial always returns to Released, even from Acquired.
    setState(Released);
    emit denied();
}

void ResourcePolicyHandler::resourceSetResourcesGranted()
{
    DEBUG_SCOPE();
    // A grant that overtook a release, or a second one, changes nothing.
    if (state_ != CommandPending)
        return;
    setState(Acquired);
    emit granted();
}

void ResourcePolicyHandler::resourceSetResourcesLost()
{
    DEBUG_SCOPE();
    setState(Released);
    emit lost();
}

void ResourcePolicyHandler::resourceBecameAvailable()
{
    DEBUG_SCOPE();
}

void ResourcePolicyHandler::resourceReleased()
{
    DEBUG_SCOPE();
}

// From Acquired, release() drops to Released and asks the set to release, then acquire() moves to
// CommandPending and asks again. From Released, release() returns at once and only acquire() asks.
void ResourcePolicyHandler::resourceReleasedByManager()
{
    DEBUG_SCOPE();
    release();
    acquire();
}
