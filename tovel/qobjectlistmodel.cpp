/*
 * Two list models that give a view one object per row under the role "object". QObjectListModel
 * borrows pointers and follows each object's destroyed signal, connected once per object however
 * many rows hold it and dropped only when no row holds it any more, so a destroyed object loses
 * all its rows through removeAll. QSharedObjectListModel holds shared pointers, gives each object
 * C++ ownership so the script engine never deletes it, and lets go of removed pointers only after
 * the views have been told.
 */
#include "qobjectlistmodel.h"

#include <QQmlEngine>

namespace {

// Both models have this single role; data answers no other.
QHash<int, QByteArray> objectRoleNames()
{
    return { { QObjectListModel::ObjectRole, QByteArrayLiteral("object") } };
}

} // namespace

QObjectListModel::QObjectListModel(QObject *parent)
    : QAbstractListModel(parent), roleNames_(objectRoleNames())
{
}

QObjectListModel::~QObjectListModel()
{
    // Disconnected first, so objects destroyed later do not call into a model that is being torn
    // down.
    beginResetModel();
    for (QObject *object : std::as_const(objects_))
        disconnect(object, &QObject::destroyed, this, &QObjectListModel::objectDestroyed);
    objects_.clear();
    endResetModel();
    emit changed();
}

int QObjectListModel::rowCount(const QModelIndex &) const
{
    return int(objects_.size());
}

QVariant QObjectListModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= objects_.size() || role != ObjectRole)
        return QVariant();
    return QVariant::fromValue(objects_.at(index.row()));
}

QHash<int, QByteArray> QObjectListModel::roleNames() const
{
    return roleNames_;
}

QObject *QObjectListModel::get(int index) const
{
    if (index < 0 || index >= objects_.size())
        return nullptr;
    return objects_.at(index);
}

void QObjectListModel::setObjectList(const QList<QObject *> &objects)
{
    beginResetModel();
    // Copied so that objects which dropped out can be unwatched once the new list is in place; for
    // previous [A, B] and new [B, C], A is disconnected, B keeps its one connection and C gains
    // one.
    const QList<QObject *> previous = objects_;
    objects_.clear();
    for (QObject *object : objects) {
        if (object)
            objects_.append(object);
    }
    for (QObject *object : previous)
        unwatchIfGone(object);
    // UniqueConnection in watch keeps a single connection for an object listed twice or kept from
    // the old list.
    for (QObject *object : std::as_const(objects_))
        watch(object);
    endResetModel();
    emit changed();
}

void QObjectListModel::append(QObject *object)
{
    insert(int(objects_.size()), object);
}

void QObjectListModel::insert(int index, QObject *object)
{
    // An index equal to count is allowed and appends.
    if (!object || index < 0 || index > objects_.size())
        return;
    beginInsertRows(QModelIndex(), index, index);
    objects_.insert(index, object);
    watch(object);
    endInsertRows();
    emit changed();
}

void QObjectListModel::removeAt(int index)
{
    if (index < 0 || index >= objects_.size())
        return;
    beginRemoveRows(QModelIndex(), index, index);
    QObject *object = objects_.takeAt(index);
    // The object stays watched if it still fills another row.
    unwatchIfGone(object);
    endRemoveRows();
    emit changed();
}

bool QObjectListModel::removeAll(QObject *object)
{
    bool removed = false;
    // Walks backwards so that the indices still to visit stay valid: for rows [A, B, A] it removes
    // row 2, then row 0, with one remove notification each.
    for (int index = int(objects_.size()) - 1; index >= 0; --index) {
        if (objects_.at(index) != object)
            continue;
        beginRemoveRows(QModelIndex(), index, index);
        objects_.removeAt(index);
        endRemoveRows();
        removed = true;
    }
    if (!removed)
        return false;
    // No row holds the object any more, so this always disconnects it.
    unwatchIfGone(object);
    emit changed();
    return true;
}

void QObjectListModel::clear()
{
    setObjectList({});
}

void QObjectListModel::objectDestroyed(QObject *object)
{
    // The object is being destroyed here; removeAll only compares its address.
    removeAll(object);
}

void QObjectListModel::watch(QObject *object)
{
    connect(object, &QObject::destroyed, this, &QObjectListModel::objectDestroyed,
            Qt::UniqueConnection);
}

// Must run after the object's rows have left objects_, so that only a row still holding it keeps
// the watch.
void QObjectListModel::unwatchIfGone(QObject *object)
{
    if (!objects_.contains(object))
        disconnect(object, &QObject::destroyed, this, &QObjectListModel::objectDestroyed);
}

QSharedObjectListModel::QSharedObjectListModel(QObject *parent)
    : QAbstractListModel(parent), roleNames_(objectRoleNames())
{
}

QSharedObjectListModel::~QSharedObjectListModel()
{
    // Views hear the reset before the shared pointers are released, which may delete their
    // objects.
    beginResetModel();
    objects_.clear();
    endResetModel();
    emit changed();
}

int QSharedObjectListModel::rowCount(const QModelIndex &) const
{
    return int(objects_.size());
}

QVariant QSharedObjectListModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= objects_.size() || role != ObjectRole)
        return QVariant();
    return QVariant::fromValue(objects_.at(index.row()).data());
}

QHash<int, QByteArray> QSharedObjectListModel::roleNames() const
{
    return roleNames_;
}

QObject *QSharedObjectListModel::get(int index) const
{
    if (index < 0 || index >= objects_.size())
        return nullptr;
    return objects_.at(index).data();
}

void QSharedObjectListModel::setObjectList(const QList<QSharedPointer<QObject>> &objects)
{
    QList<QSharedPointer<QObject>> previous;
    beginResetModel();
    // The old rows are moved aside rather than released until the views have been reset.
    previous.swap(objects_);
    for (const QSharedPointer<QObject> &object : objects) {
        if (object) {
            keepFromScripts(object);
            objects_.append(object);
        }
    }
    endResetModel();
    emit changed();
    // Released last, in case deleting an object reaches back into the model.
    previous.clear();
}

void QSharedObjectListModel::append(const QSharedPointer<QObject> &object)
{
    insert(int(objects_.size()), object);
}

void QSharedObjectListModel::insert(int index, const QSharedPointer<QObject> &object)
{
    // Ownership is set before the row is visible to views or scripts.
    if (!object || index < 0 || index > objects_.size())
        return;
    keepFromScripts(object);
    beginInsertRows(QModelIndex(), index, index);
    objects_.insert(index, object);
    endInsertRows();
    emit changed();
}

void QSharedObjectListModel::removeAt(int index)
{
    if (index < 0 || index >= objects_.size())
        return;
    beginRemoveRows(QModelIndex(), index, index);
    // Released after the views have been told, in case this was the last
    // reference and deleting the object reaches back into the model.
    const QSharedPointer<QObject> removed = objects_.takeAt(index);
    endRemoveRows();
    emit changed();
}

bool QSharedObjectListModel::removeAll(QObject *object)
{
    // Collected rather than dropped, so the objects outlive the remove notifications and changed,
    // and are released on return.
    QList<QSharedPointer<QObject>> removed;
    for (int index = int(objects_.size()) - 1; index >= 0; --index) {
        if (objects_.at(index).data() != object)
            continue;
        beginRemoveRows(QModelIndex(), index, index);
        removed.append(objects_.takeAt(index));
        endRemoveRows();
    }
    if (removed.isEmpty())
        return false;
    emit changed();
    return true;
}

int QSharedObjectListModel::indexOf(QObject *object) const
{
    // A linear search comparing raw pointers, since the list holds shared pointers; -1 when no row
    // holds the object.
    for (int index = 0; index < objects_.size(); ++index) {
        if (objects_.at(index).data() == object)
            return index;
    }
    return -1;
}

void QSharedObjectListModel::clear()
{
    setObjectList({});
}

void QSharedObjectListModel::keepFromScripts(const QSharedPointer<QObject> &object)
{
    // An object without a parent that an invokable hands to a script would
    // otherwise pass to the script engine, whose garbage collector would
    // delete it behind the shared pointer's back.
    QQmlEngine::setObjectOwnership(object.data(), QQmlEngine::CppOwnership);
}
