/*
 * Keeps the registered add-ons in order and passes each hook to all of them, reading the list's
 * length again at every step. Registering sets an add-on's manager_ to this manager; unregistering
 * or the manager's destruction clears it.
 */
#include "addonmanager.h"

#include "addon.h"
#include "performancedata.h"

#include <QMetaObject>

AddOnManager::~AddOnManager()
{
    // removeAll() takes out every copy of the last add-on, so the list shrinks at each step and
    // the loop ends.
    while (!addOns_.isEmpty()) {
        AddOn *addOn = addOns_.constLast();
        addOn->manager_ = nullptr;
        addOns_.removeAll(addOn);
    }
}

AddOnManager *AddOnManager::instance()
{
    static AddOnManager *const manager = new AddOnManager;
    return manager;
}

void AddOnManager::hookDeclarativeView(QQuickView *view)
{
    static const QString startUp = QStringLiteral("Start Up");
    static const QString runtime = QStringLiteral("runtime");

    for (qsizetype i = 0; i < addOns_.size(); ++i) {
        AddOn *addOn = addOns_.at(i);
        // AddOn has no Q_OBJECT of its own, so an add-on class without one would report the class
        // name of QObject here.
        const QString aspect =
                QStringLiteral("AddOn_") + QLatin1String(addOn->metaObject()->className());
        // Starting and stopping around the single call times only this add-on's hook.
        PerformanceDataManager::instance()->startDetail(startUp, aspect, runtime);
        addOn->hookDeclarativeView(view);
        PerformanceDataManager::instance()->stopDetail(startUp, aspect, runtime);
    }
}

void AddOnManager::hookDeclarativeRootObject(QQuickItem *rootObject)
{
    for (qsizetype i = 0; i < addOns_.size(); ++i)
        addOns_.at(i)->hookDeclarativeRootObject(rootObject);
}

void AddOnManager::hookPlayListController(PlayListController *controller)
{
    for (qsizetype i = 0; i < addOns_.size(); ++i)
        addOns_.at(i)->hookPlayListController(controller);
}

void AddOnManager::hookPlaybackController(PlaybackController *controller)
{
    for (qsizetype i = 0; i < addOns_.size(); ++i)
        addOns_.at(i)->hookPlaybackController(controller);
}

void AddOnManager::init()
{
    for (qsizetype i = 0; i < addOns_.size(); ++i)
        addOns_.at(i)->init();
}

void AddOnManager::deinit()
{
    for (qsizetype i = 0; i < addOns_.size(); ++i)
        addOns_.at(i)->deinit();
}

quintptr AddOnManager::query(quintptr value)
{
    for (qsizetype i = 0; i < addOns_.size(); ++i) {
        // The first add-on that answers with a value other than 0 ends the search; the ones after
        // it are not asked.
        if (const quintptr answer = addOns_.at(i)->query(value))
            return answer;
    }
    return 0;
}

void AddOnManager::registerAddOn(AddOn *addOn)
{
    addOns_.append(addOn);
    addOn->manager_ = this;
}

bool AddOnManager::unregisterAddOn(AddOn *addOn)
{
    // Cleared even when the add-on was not in the list.
    addOn->manager_ = nullptr;
    return addOns_.removeAll(addOn) > 0;
}
