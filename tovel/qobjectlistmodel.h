#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSharedPointer>

// List models whose rows are objects, for views whose delegates show one
// object each: QObjectListModel holds plain pointers it does not own,
// QSharedObjectListModel shares ownership of its rows. A delegate reaches the
// row's object under the role name "object"; scripts call get(). GUI thread
// only.

// Rows are borrowed: the model never deletes them, and drops the row of an
// object that is destroyed elsewhere, so a view never reaches a dead object.
class QObjectListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    enum Roles { ObjectRole = Qt::UserRole + 1 };

    explicit QObjectListModel(QObject *parent = nullptr);
    ~QObjectListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(objects_.size()); }
    // The object in that row; null when the row does not exist.
    Q_INVOKABLE QObject *get(int index) const;

    QList<QObject *> objectList() const { return objects_; }
    // Null objects are left out.
    void setObjectList(const QList<QObject *> &objects);
    // A null object or an index outside 0..count() changes nothing.
    void append(QObject *object);
    void insert(int index, QObject *object);
    void removeAt(int index);
    // Removes every row that holds the object; false when there was none.
    bool removeAll(QObject *object);
    int indexOf(QObject *object) const { return int(objects_.indexOf(object)); }
    void clear();

signals:
    void changed();

private slots:
    void objectDestroyed(QObject *object);

private:
    void watch(QObject *object);
    void unwatchIfGone(QObject *object);

    QHash<int, QByteArray> roleNames_;
    QList<QObject *> objects_;
};

// Rows are shared: the model keeps each object alive while it holds it, and
// releasing the last reference deletes the object. Scripts that get() a row
// never take it over, so the script engine's garbage collector cannot delete
// an object that a shared pointer still owns.
class QSharedObjectListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    enum Roles { ObjectRole = Qt::UserRole + 1 };

    explicit QSharedObjectListModel(QObject *parent = nullptr);
    ~QSharedObjectListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(objects_.size()); }
    // The object in that row; null when the row does not exist.
    Q_INVOKABLE QObject *get(int index) const;

    QList<QSharedPointer<QObject>> objectList() const { return objects_; }
    // Null pointers are left out.
    void setObjectList(const QList<QSharedPointer<QObject>> &objects);
    // A null pointer or an index outside 0..count() changes nothing.
    void append(const QSharedPointer<QObject> &object);
    void insert(int index, const QSharedPointer<QObject> &object);
    void removeAt(int index);
    // Removes every row that holds the object; false when there was none.
    bool removeAll(QObject *object);
    int indexOf(QObject *object) const;
    void clear();

signals:
    void changed();

private:
    static void keepFromScripts(const QSharedPointer<QObject> &object);

    QHash<int, QByteArray> roleNames_;
    QList<QSharedPointer<QObject>> objects_;
};
