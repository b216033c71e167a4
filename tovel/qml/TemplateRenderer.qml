import QtQuick
import Tovel 1.0

// Fills the markers of a template with the values of its own properties and
// with the content of the template renderers declared inside it.
PropertyChangeObserver {
    id: renderer

    property url templateSource: ""
    property string template: ""
    property string content: ""
    property bool contentDirty: true
    property string templateRegEx: "\\${(.*?)}"
    property int renderDelay: 10
    property QtObject topLevelTemplateRenderer: null
    property Timer renderTimer: Timer {
        interval: renderer.renderDelay
        repeat: false
        onTriggered: renderer.updateContent()
    }
    property list<QtObject> internalChildren
    // Plain objects have no parent property: the enclosing renderer sets it.
    property QtObject _parentRenderer: null
    default property alias children: renderer.internalChildren

    signal subRendererTemplateChanged(variant renderer)

    ignoredPropertyNames: ["templateSource", "template", "templateRegEx", "contentDirty",
        "content", "renderDelay", "internalChildren", "children", "topLevelTemplateRenderer", "_parentRenderer"]

    function isTemplateRenderer(item: QtObject): bool {
        return item !== null && item !== undefined && item.hasOwnProperty("contentDirty")
                && item.hasOwnProperty("name")
    }

    function findTemplateRendererByName(name: string): QtObject {
        for (var i = 0; i < internalChildren.length; ++i) {
            var child = internalChildren[i]
            // The name is a property that the declaration of a renderer adds.
            if (isTemplateRenderer(child) && child.name === name) // qmllint disable compiler
                return child
        }
        return null
    }

    function _parentObject(): QtObject {
        return _parentRenderer
    }

    function _updateTopLevelTemplateRenderer() {
        var top = renderer
        var p = _parentObject()
        while (p && isTemplateRenderer(p)) {
            top = p
            // The parent is a renderer, held as a QtObject: _parentRenderer
            // is declared in this file, which the compiler of this Qt does
            // not compile on an object of a type declared in QML.
            p = p._parentRenderer // qmllint disable compiler type
        }
        topLevelTemplateRenderer = top
        for (var i = 0; i < internalChildren.length; ++i) {
            var child = internalChildren[i]
            if (isTemplateRenderer(child) && child.hasOwnProperty("_parentRenderer")) {
                // The child is a renderer: as for _parentRenderer above.
                // qmllint disable compiler
                child._parentRenderer = renderer
                child._updateTopLevelTemplateRenderer()
                // qmllint enable compiler
            }
        }
    }

    function _markDirty() {
        contentDirty = true
        if (renderDelay === 0)
            updateContent()
        else if (renderDelay > 0)
            renderTimer.start()
    }

    function _templateChanged() {
        _markDirty()
        var p = _parentObject()
        // The parent is a renderer, held as a QtObject, and the signal is
        // declared in this file, which this Qt's compiler does not compile.
        if (p && isTemplateRenderer(p))
            p.subRendererTemplateChanged(renderer) // qmllint disable compiler type
    }

    function _TemplateRenderer_replaceMarkerForProperty(propertyName: string): string {
        return renderer[propertyName]
    }

    function replaceMarkerForProperty(propertyName: string): string {
        return _TemplateRenderer_replaceMarkerForProperty(propertyName)
    }

    function _TemplateRenderer_replaceMarkerForContent(): string {
        return content
    }

    function replaceMarkerForContent(): string {
        return _TemplateRenderer_replaceMarkerForContent()
    }

    function _fillMarkers(text: string): string {
        var pattern = new RegExp(templateRegEx, "gi")
        return text.replace(pattern, function(marker, name) {
            if (name === undefined || name === "")
                return marker
            if (renderer.hasOwnProperty(name))
                return renderer.replaceMarkerForProperty(name)
            var child = renderer.findTemplateRendererByName(name)
            if (child) {
                if (child.contentDirty)
                    child.updateContent()
                return child.replaceMarkerForContent()
            }
            return marker
        })
    }

    function updateContent() {
        var text = template
        if (text === "" && templateSource != "")
            // FsUtils is a context property of the plug-in, out of qmllint's
            // and the compiler's sight.
            text = FsUtils.getContents(FsUtils.localPathFromUrl(templateSource)) // qmllint disable unqualified compiler
        content = _fillMarkers(String(text))
        contentDirty = false
    }

    onTemplateChanged: _templateChanged()
    onTemplateSourceChanged: _templateChanged()
    onTemplateRegExChanged: _templateChanged()
    onSubRendererTemplateChanged: _templateChanged()
    // The base type's signal: a property of the renderer changed.
    onPropertyChanged: _markDirty()
    Component.onCompleted: _updateTopLevelTemplateRenderer()
}
