// A Qt plug-in for some other purpose than decoding: it loads, but its root
// object does not implement the decoder plug-in interface.

#include <QObject>
#include <QtPlugin>

class ForeignPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "net.nimbrel.vellora.test.ForeignPlugin")

public:
    explicit ForeignPlugin(QObject *parent = nullptr) : QObject(parent) { }
};

#include "foreignplugin.moc"
