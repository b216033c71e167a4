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

    function isTemplateRenderer(item) {
        return item !== null && item !== undefined && item.hasOwnProperty("contentDirty")
                && item.hasOwnProperty("name")
    }

    function findTemplateRendererByName(name) {
        for (var i = 0; i < internalChildren.length; ++i) {
            var child = internalChildren[i]
            if (isTemplateRenderer(child) && child.name === name)
                return child
        }
        return null
    }

    function _parentObject() {
        return _parentRenderer
    }

    function _updateTopLevelTemplateRenderer() {
        var top = renderer
        var p = _parentObject()
        while (p && isTemplateRenderer(p)) {
            top = p
            p = p._parentRenderer
        }
        topLevelTemplateRenderer = top
        for (var i = 0; i < internalChildren.length; ++i) {
            var child = internalChildren[i]
            if (isTemplateRenderer(child) && child.hasOwnProperty("_parentRenderer")) {
                child._parentRenderer = renderer
                child._updateTopLevelTemplateRenderer()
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
        if (p && isTemplateRenderer(p))
            p.subRendererTemplateChanged(renderer)
    }

    function _TemplateRenderer_replaceMarkerForProperty(propertyName) {
        return renderer[propertyName]
    }

    function replaceMarkerForProperty(propertyName) {
        return _TemplateRenderer_replaceMarkerForProperty(propertyName)
    }

    function _TemplateRenderer_replaceMarkerForContent() {
        return content
    }

    function replaceMarkerForContent() {
        return _TemplateRenderer_replaceMarkerForContent()
    }

    function updateContent() {
        var text = template
        if (text === "" && templateSource != "")
            // FsUtils is a context property of the plug-in, out of qmllint's sight.
            text = FsUtils.getContents(FsUtils.localPathFromUrl(templateSource)) // qmllint disable unqualified
        var pattern = new RegExp(templateRegEx, "gi")
        content = String(text).replace(pattern, function(marker, name) {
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
