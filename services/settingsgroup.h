#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>

class QSettings;
class QTimer;

// The user's settings file and the QML element that keeps a group of it.
//
// One QSettings object, shared by the whole process, reads and writes the
// settings file; native code takes it from SettingsGroup::settings(). In QML a
// SettingsGroup stores the properties its declaration adds as the keys of one
// group of that file: it loads them when the declaration is complete and saves
// them a second after the last change. Groups declared inside a group are its
// children and live in a sub-group of the file.
//
// Threads: the GUI thread only, for the groups and the shared settings alike;
// nothing here takes a lock.
class SettingsGroup : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_CLASSINFO("DefaultProperty", "groups")

    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY groupNameChanged FINAL)
    Q_PROPERTY(QString fullGroupName READ fullGroupName NOTIFY groupNameChanged FINAL)
    Q_PROPERTY(bool autoLoad READ autoLoad WRITE setAutoLoad NOTIFY autoLoadChanged FINAL)
    Q_PROPERTY(bool autoSave READ autoSave WRITE setAutoSave NOTIFY autoSaveChanged FINAL)
    Q_PROPERTY(bool saveDefaults READ saveDefaults WRITE setSaveDefaults NOTIFY saveDefaultsChanged
                       FINAL)
    Q_PROPERTY(QQmlListProperty<SettingsGroup> groups READ groups FINAL)

public:
    explicit SettingsGroup(QObject *parent = nullptr);
    ~SettingsGroup() override;

    // The process-wide settings object, opened on first use: the settings file
    // in INI format, or the platform's store for the application's
    // organisation and name while no file name is set.
    static QSettings *settings();
    // Switching to another file closes the open settings object, which writes
    // what it still holds, so that the next settings() opens the new file.
    static void setSettingsFileName(const QString &fileName);
    static QString settingsFileName();
    // Only records the name; an open settings object stays on its file.
    static void setSettingsFileNameOnly(const QString &fileName);
    // When set, every save of a group ends by flushing all file-system
    // buffers, for devices that may lose power without a clean shut-down.
    static void setSyncToDisk(bool syncToDisk);
    static bool syncToDisk();

    // Registers this class with QML as "SettingsGroup" in the given module.
    static int registerQmlType(const char *uri, int versionMajor, int versionMinor);

    QString groupName() const { return groupName_; }
    void setGroupName(const QString &groupName);
    QString fullGroupName() const { return fullGroupName_; }
    bool autoLoad() const { return autoLoad_; }
    void setAutoLoad(bool autoLoad);
    bool autoSave() const { return autoSave_; }
    void setAutoSave(bool autoSave);
    bool saveDefaults() const { return saveDefaults_; }
    void setSaveDefaults(bool saveDefaults);

    QQmlListProperty<SettingsGroup> groups();

    // The value each stored property falls back to when the file lacks it.
    QMap<QString, QVariant> defaultValues() const { return defaultValues_; }

    void classBegin() override;
    void componentComplete() override;

signals:
    void aboutToLoad();
    void loaded();
    void aboutToSave();
    void saved();
    void groupNameChanged();
    void autoLoadChanged();
    void autoSaveChanged();
    void saveDefaultsChanged();

public slots:
    void save();
    void load();
    void setCurrentValuesAsDefaultValues();
    void resetToDefaultValues();

private slots:
    void updateFullGroupName();
    void handlePropertyChanged();

private:
    // The stored properties, in meta-object order.
    QList<QMetaProperty> storedProperties() const;

    static void appendGroup(QQmlListProperty<SettingsGroup> *list, SettingsGroup *group);
    static qsizetype groupCount(QQmlListProperty<SettingsGroup> *list);
    static SettingsGroup *groupAt(QQmlListProperty<SettingsGroup> *list, qsizetype index);
    static void clearGroups(QQmlListProperty<SettingsGroup> *list);

    QString groupName_;
    QString fullGroupName_;
    bool autoSave_ = true;
    bool autoLoad_ = true;
    bool saveDefaults_ = true;
    QMap<QString, QVariant> defaultValues_;
    QTimer *saveTimer_;
    // Not owned. Guarded, because a group can be put on the list from QML
    // without being our child and then be destroyed before us.
    QList<QPointer<SettingsGroup>> groups_;
};
