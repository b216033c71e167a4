/*
 * Implements the settings element: one lazily opened QSettings shared by every group, and groups
 * that store the properties their QML declaration adds. When a declaration completes, its current
 * values become the defaults, the group loads its keys, and only then is each property's notify
 * signal tied to a one-second single-shot timer that runs save(). load() and save() handle the
 * group's own keys under its full group name, then recurse into the child groups listed in
 * groups_. Keys equal to their default are removed unless saveDefaults is set.
 */
#include "settingsgroup.h"

#include "filesystemutils.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlProperty>
#include <QSettings>
#include <QTimer>
#include <QtQml/qqml.h>

#include <array>

namespace {

// Each property change restarts the timer, so a burst of changes leads to one save, a second after
// the last of them.
const int saveDelayMs = 1000;

// State shared by every group and by the static functions: the file name, the settings object
// opened from it, and the sync flag.
struct SharedSettings
{
    // Empty means settings() opens the platform's store instead of an INI file.
    QString fileName;
    // Never deleted at exit: groups sync after every save, and anything else
    // reaches the file through QSettings' own delayed writing.
    QSettings *settings = nullptr;
    bool syncToDisk = false;
};

SharedSettings &shared()
{
    // A function-local static is built on its first call, so static initialisers elsewhere can
    // already reach it.
    static SharedSettings state;
    return state;
}

// Any property with one of these names is left out of storedProperties(), so it is never loaded,
// saved or given a default.
bool isInternalProperty(const char *name)
{
    static const QByteArrayList internal{ "groupName", "fullGroupName", "autoLoad",
                                          "autoSave",  "saveDefaults",  "groups" };
    return internal.contains(QByteArray(name));
}

// INI files give every value back as text. Typed properties convert it on
// writing, but a "var" property keeps it, and whether QVariant("80") equals
// QVariant(80) has changed between Qt versions; so the value is converted to
// the default's type here rather than left to QVariant's comparison rules.
bool equalsDefault(const QVariant &value, const QVariant &defaultValue)
{
    // Example: value QString "80" against default int 80 has mismatched types, so "80" is
    // converted to int 80 and compared equal. A value that does not convert counts as different
    // and is therefore written.
    if (!value.isValid() || !defaultValue.isValid() || value.metaType() == defaultValue.metaType())
        return value == defaultValue;
    QVariant converted = value;
    return converted.convert(defaultValue.metaType()) && converted == defaultValue;
}

// Emits the notify signal also when the value did not change, so that whatever
// follows the property hears about a load or reset. Signals declared in QML
// carry no arguments; a C++ notify signal may carry the new value.
void emitNotifySignal(QObject *object, const QMetaProperty &property)
{
    const QMetaMethod signal = property.notifySignal();
    const int count = signal.parameterCount();
    std::array<QVariant, 10> values;
    std::array<QByteArray, 10> typeNames;
    std::array<QGenericArgument, 10> arguments;
    // QMetaMethod::invoke takes at most ten arguments, so a signal with more parameters is not
    // emitted at all.
    if (count > int(arguments.size()))
        return;
    for (int i = 0; i < count; ++i) {
        const QMetaType type = signal.parameterMetaType(i);
        // A parameter of the property's type gets the current value; any other parameter gets a
        // default-constructed value of its own type.
        values[i] = type == property.metaType() ? property.read(object) : QVariant(type);
        typeNames[i] = signal.parameterTypeName(i);
        // QGenericArgument holds only pointers, so the names and values it points at are kept in
        // the arrays until invoke() has returned.
        arguments[i] = QGenericArgument(typeNames[i].constData(), values[i].constData());
    }
    signal.invoke(object, Qt::DirectConnection, arguments[0], arguments[1], arguments[2],
                  arguments[3], arguments[4], arguments[5], arguments[6], arguments[7],
                  arguments[8], arguments[9]);
}

} // namespace

SettingsGroup::SettingsGroup(QObject *parent) : QObject(parent), saveTimer_(new QTimer(this))
{
    saveTimer_->setSingleShot(true);
    saveTimer_->setInterval(saveDelayMs);
    // The timer is a child of the group, so it stops with it; each timeout saves the whole group
    // and its children.
    connect(saveTimer_, &QTimer::timeout, this, &SettingsGroup::save);
}

SettingsGroup::~SettingsGroup()
{
    // The children are still alive here: QObject deletes them only after this.
    if (autoSave_)
        save();
}

QSettings *SettingsGroup::settings()
{
    SharedSettings &state = shared();
    if (!state.settings) {
        // The file name at the first call decides which store is opened; later changes go through
        // setSettingsFileName().
        if (state.fileName.isEmpty())
            state.settings = new QSettings;
        else
            state.settings = new QSettings(state.fileName, QSettings::IniFormat);
    }
    return state.settings;
}

void SettingsGroup::setSettingsFileName(const QString &fileName)
{
    SharedSettings &state = shared();
    if (fileName == state.fileName)
        return;
    // An open object already on the requested file is kept; if nothing is open yet, only the name
    // is recorded for the next settings().
    if (state.settings && state.settings->fileName() != fileName) {
        delete state.settings;
        state.settings = nullptr;
    }
    state.fileName = fileName;
}

QString SettingsGroup::settingsFileName()
{
    return shared().fileName;
}

void SettingsGroup::setSettingsFileNameOnly(const QString &fileName)
{
    shared().fileName = fileName;
}

void SettingsGroup::setSyncToDisk(bool syncToDisk)
{
    shared().syncToDisk = syncToDisk;
}

bool SettingsGroup::syncToDisk()
{
    return shared().syncToDisk;
}

int SettingsGroup::registerQmlType(const char *uri, int versionMajor, int versionMinor)
{
    return qmlRegisterType<SettingsGroup>(uri, versionMajor, versionMinor, "SettingsGroup");
}

void SettingsGroup::setGroupName(const QString &groupName)
{
    if (groupName == groupName_)
        return;
    groupName_ = groupName;
    // The full name is updated before the signal, because children connected to it rebuild their
    // own full names from this one.
    updateFullGroupName();
    emit groupNameChanged();
}

void SettingsGroup::setAutoLoad(bool autoLoad)
{
    if (autoLoad == autoLoad_)
        return;
    autoLoad_ = autoLoad;
    emit autoLoadChanged();
}

void SettingsGroup::setAutoSave(bool autoSave)
{
    if (autoSave == autoSave_)
        return;
    autoSave_ = autoSave;
    emit autoSaveChanged();
}

void SettingsGroup::setSaveDefaults(bool saveDefaults)
{
    if (saveDefaults == saveDefaults_)
        return;
    saveDefaults_ = saveDefaults;
    emit saveDefaultsChanged();
}

QQmlListProperty<SettingsGroup> SettingsGroup::groups()
{
    return QQmlListProperty<SettingsGroup>(this, nullptr, &SettingsGroup::appendGroup,
                                           &SettingsGroup::groupCount, &SettingsGroup::groupAt,
                                           &SettingsGroup::clearGroups);
}

void SettingsGroup::appendGroup(QQmlListProperty<SettingsGroup> *list, SettingsGroup *group)
{
    static_cast<SettingsGroup *>(list->object)->groups_.append(group);
}

qsizetype SettingsGroup::groupCount(QQmlListProperty<SettingsGroup> *list)
{
    return static_cast<SettingsGroup *>(list->object)->groups_.size();
}

SettingsGroup *SettingsGroup::groupAt(QQmlListProperty<SettingsGroup> *list, qsizetype index)
{
    return static_cast<SettingsGroup *>(list->object)->groups_.value(index);
}

void SettingsGroup::clearGroups(QQmlListProperty<SettingsGroup> *list)
{
    static_cast<SettingsGroup *>(list->object)->groups_.clear();
}

void SettingsGroup::classBegin() { }

void SettingsGroup::componentComplete()
{
    // Example: parent full name "view" and child "grid" give "view/grid"; the connection keeps the
    // child's path in step when the parent is renamed.
    if (auto *parentGroup = qobject_cast<SettingsGroup *>(parent())) {
        connect(parentGroup, &SettingsGroup::groupNameChanged, this,
                &SettingsGroup::updateFullGroupName);
    }
    updateFullGroupName();
    // Taken before load(), so the defaults are the values written in the QML declaration, not
    // those read from the file.
    setCurrentValuesAsDefaultValues();
    if (autoLoad_)
        load();

    // Connected only now, so that the first load does not schedule a save.
    const QMetaObject *meta = metaObject();
    const QMetaMethod slot = meta->method(meta->indexOfSlot("handlePropertyChanged()"));
    // Starting at propertyOffset() covers only the properties of the most-derived meta-object,
    // those the QML declaration adds.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QQmlProperty property(this, QString::fromUtf8(meta->property(i).name()));
        if (property.isValid() && property.hasNotifySignal())
            property.connectNotifySignal(this, slot.methodIndex());
    }
}

void SettingsGroup::updateFullGroupName()
{
    if (auto *parentGroup = qobject_cast<SettingsGroup *>(parent()))
        fullGroupName_ = parentGroup->fullGroupName() + QLatin1Char('/') + groupName_;
    else
        fullGroupName_ = groupName_;
}

void SettingsGroup::handlePropertyChanged()
{
    // With autoSave off a change schedules nothing; the values reach the file only through an
    // explicit save().
    if (autoSave_)
        saveTimer_->start();
}

QList<QMetaProperty> SettingsGroup::storedProperties() const
{
    QList<QMetaProperty> properties;
    const QMetaObject *meta = metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!isInternalProperty(property.name()))
            properties.append(property);
    }
    return properties;
}

void SettingsGroup::load()
{
    emit aboutToLoad();

    QSettings *store = settings();
    store->beginGroup(fullGroupName_);
    const QList<QMetaProperty> properties = storedProperties();
    for (const QMetaProperty &property : properties) {
        const QString key = QString::fromUtf8(property.name());
        // A key missing from the file falls back to its recorded default, so load() also resets
        // properties the file lacks.
        const QVariant value = store->contains(key) ? store->value(key) : defaultValues_.value(key);
        // Converts to the property's type and refuses what does not convert.
        const bool written = property.write(this, value);
        // The signal is emitted whether or not the write succeeded.
        if (property.hasNotifySignal())
            emitNotifySignal(this, property);
        if (!written) {
            qWarning("Could not set property %s = %s.", property.name(),
                     value.toString().toUtf8().constData());
        }
    }
    store->endGroup();

    // Iterates a copy, and skips guarded pointers that have become null because their group was
    // destroyed.
    const QList<QPointer<SettingsGroup>> children = groups_;
    for (SettingsGroup *child : children) {
        if (child)
            child->load();
    }

    emit loaded();
}

void SettingsGroup::save()
{
    emit aboutToSave();

    QSettings *store = settings();
    store->beginGroup(fullGroupName_);
    const QList<QMetaProperty> properties = storedProperties();
    for (const QMetaProperty &property : properties) {
        const QString key = QString::fromUtf8(property.name());
        const QVariant value = property.read(this);
        // A removed key reads back as the declared default on the next load, so a changed default
        // in QML then takes effect.
        if (!saveDefaults_ && equalsDefault(value, defaultValues_.value(key))) {
            store->remove(key);
        } else {
            store->setValue(key, value);
        }
    }
    store->endGroup();

    // Children open their groups only after this group is closed, since each calls beginGroup()
    // with its own full path.
    const QList<QPointer<SettingsGroup>> children = groups_;
    for (SettingsGroup *child : children) {
        if (child)
            child->save();
    }

    // Each group syncs at the end of its own save, so a parent's sync comes after all its children
    // have synced.
    store->sync();
    if (shared().syncToDisk)
        FileSystemUtils::syncToDisk();

    emit saved();
}

void SettingsGroup::setCurrentValuesAsDefaultValues()
{
    defaultValues_.clear();
    const QList<QMetaProperty> properties = storedProperties();
    for (const QMetaProperty &property : properties)
        defaultValues_.insert(QString::fromUtf8(property.name()), property.read(this));
}

void SettingsGroup::resetToDefaultValues()
{
    const QList<QMetaProperty> properties = storedProperties();
    for (const QMetaProperty &property : properties) {
        const auto found = defaultValues_.constFind(QString::fromUtf8(property.name()));
        // A property with no recorded default keeps its current value and emits no signal.
        if (found == defaultValues_.constEnd())
            continue;
        property.write(this, found.value());
        if (property.hasNotifySignal())
            emitNotifySignal(this, property);
    }
}
