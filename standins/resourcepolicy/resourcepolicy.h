#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// Our own small layer standing in for the phone platform's resource policy
// client: the classes and calls the player makes of it, with a manager that
// grants every acquisition at once. A desktop has no policy manager to ask,
// so playback simply always wins the audio resource here.
//
// The manager's answers can also be scripted: with automatic answers off,
// a set only records what it was asked ("update", "acquire", "release") and
// a test delivers the manager's answers itself through the answer...()
// calls, in whatever order the case needs.
//
// Threads: a set and its resources live on one thread (the GUI thread in the
// player); the automatic grant is posted to that thread's event loop, as a
// real manager's answer would arrive. No locks.
namespace ResourcePolicy {

enum ResourceType { AudioPlaybackType = 0, NumberOfTypes };

// One resource of a set.
class Resource
{
public:
    virtual ~Resource();
    virtual ResourceType type() const = 0;
};

// The audio playback resource, tied to a process and a stream.
class AudioResource : public Resource
{
public:
    explicit AudioResource(const QString &audioGroup = QString());
    ResourceType type() const override { return AudioPlaybackType; }

    QString audioGroup() const { return audioGroup_; }
    quint32 processID() const { return processID_; }
    void setProcessID(quint32 pid) { processID_ = pid; }
    QString streamTagName() const { return streamTagName_; }
    QString streamTagValue() const { return streamTagValue_; }
    void setStreamTag(const QString &name, const QString &value);

private:
    QString audioGroup_;
    quint32 processID_ = 0;
    QString streamTagName_;
    QString streamTagValue_;
};

// A set of resources an application class asks for together. The set owns
// the resources added to it.
class ResourceSet : public QObject
{
    Q_OBJECT

public:
    explicit ResourceSet(const QString &applicationClass, QObject *parent = nullptr);
    ~ResourceSet() override;

    QString applicationClass() const { return applicationClass_; }
    void addResourceObject(Resource *resource);
    QList<Resource *> resources() const { return resources_; }

    // Registers the set with the manager.
    bool update();
    bool acquire();
    bool release();

    // What the set was asked, in order: "update", "acquire", "release".
    QStringList calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    // On (the default for every new set) the manager grants each acquire()
    // from the event loop; off, only the answer...() calls answer.
    static void setAutomaticAnswers(bool enabled);
    static bool automaticAnswers();

    // The manager's answers, delivered now.
    void answerGranted();
    void answerDenied();
    void answerLost();
    void answerBecameAvailable();
    void answerReleased();
    void answerReleasedByManager();

signals:
    void resourcesGranted(const QList<ResourcePolicy::ResourceType> &grantedOptionalResources);
    void resourcesDenied();
    void resourcesReleased();
    void resourcesReleasedByManager();
    void lostResources();
    void resourcesBecameAvailable(const QList<ResourcePolicy::ResourceType> &availableResources);

private:
    QList<ResourceType> types() const;

    QString applicationClass_;
    QList<Resource *> resources_;
    QStringList calls_;
    // An acquisition the automatic manager still has to answer; a release in
    // between cancels it, as the real manager answers a release instead.
    bool grantPending_ = false;
};

} // namespace ResourcePolicy

Q_DECLARE_METATYPE(ResourcePolicy::ResourceType)
