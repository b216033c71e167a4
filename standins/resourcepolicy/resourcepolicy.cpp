// The resource policy stand-in: resource sets that record what they are asked
// and a manager that grants at once unless a test answers for it.
#include "resourcepolicy.h"

#include <QMetaObject>

#include <atomic>

namespace ResourcePolicy {

namespace {
// Process-wide and atomic, so a test can switch automatic answers for every set from any thread.
// It is on by default, and each set reads it at call time.
std::atomic<bool> automaticAnswersEnabled{ true };
}

Resource::~Resource() = default;

AudioResource::AudioResource(const QString &audioGroup) : audioGroup_(audioGroup) { }

void AudioResource::setStreamTag(const QString &name, const QString &value)
{
    streamTagName_ = name;
    streamTagValue_ = value;
}

ResourceSet::ResourceSet(const QString &applicationClass, QObject *parent)
    : QObject(parent), applicationClass_(applicationClass)
{
    // Registration lets the resource-type list travel through queued signal connections.
    qRegisterMetaType<QList<ResourcePolicy::ResourceType>>();
}

ResourceSet::~ResourceSet()
{
    // The set owns every added resource and deletes them all with itself.
    qDeleteAll(resources_);
}

void ResourceSet::addResourceObject(Resource *resource)
{
    // Null and already added resources are ignored, so one object is never deleted twice.
    if (resource && !resources_.contains(resource))
        resources_.append(resource);
}

bool ResourceSet::update()
{
    calls_.append(QStringLiteral("update"));
    return true;
}

bool ResourceSet::acquire()
{
    calls_.append(QStringLiteral("acquire"));
    // At most one automatic grant is queued per set: acquiring twice before delivery yields a
    // single resourcesGranted.
    if (automaticAnswers() && !grantPending_) {
        grantPending_ = true;
        QMetaObject::invokeMethod(
                this,
                [this] {
                    // Checked again on delivery, because release() or a test's answer may have
                    // come in between and cleared the flag.
                    if (!grantPending_)
                        return;
                    grantPending_ = false;
                    // types() is read at delivery, so resources added after acquire() still appear
                    // in the grant.
                    emit resourcesGranted(types());
                },
                Qt::QueuedConnection);
    }
    return true;
}

bool ResourceSet::release()
{
    calls_.append(QStringLiteral("release"));
    // A release overtakes a grant not yet delivered.
    grantPending_ = false;
    if (automaticAnswers())
        QMetaObject::invokeMethod(
                this, [this] { emit resourcesReleased(); }, Qt::QueuedConnection);
    return true;
}

void ResourceSet::setAutomaticAnswers(bool enabled)
{
    automaticAnswersEnabled.store(enabled);
}

bool ResourceSet::automaticAnswers()
{
    return automaticAnswersEnabled.load();
}

void ResourceSet::answerGranted()
{
    // A test's answer also cancels any queued automatic grant, so only the test's answer is
    // delivered.
    grantPending_ = false;
    emit resourcesGranted(types());
}

void ResourceSet::answerDenied()
{
    grantPending_ = false;
    emit resourcesDenied();
}

void ResourceSet::answerLost()
{
    emit lostResources();
}

void ResourceSet::answerBecameAvailable()
{
    emit resourcesBecameAvailable(types());
}

void ResourceSet::answerReleased()
{
    emit resourcesReleased();
}

void ResourceSet::answerReleasedByManager()
{
    emit resourcesReleasedByManager();
}

QList<ResourceType> ResourceSet::types() const
{
    QList<ResourceType> result;
    for (const Resource *resource : resources_)
        result.append(resource->type());
    return result;
}

} // namespace ResourcePolicy
