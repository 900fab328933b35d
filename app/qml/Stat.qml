import QtQuick
import QtQuick.Layouts
import Tolva

// A figure tile: a small label, the figure, and an optional third line.
// The figure keeps to one line: it shrinks down to 60 % before it is cut.
ColumnLayout {
    id: stat

    property string label
    property string value
    property string sub

    spacing: 2
    Layout.fillWidth: true

    Label {
        objectName: "label"
        text: stat.label
        font.pixelSize: Ui.caption
        color: Ui.secondary
        elide: Text.ElideRight
        Layout.fillWidth: true
    }

    Label {
        objectName: "value"
        text: stat.value
        font.family: Ui.figureFamily
        font.pixelSize: Ui.figure
        font.bold: true
        wrapMode: Text.NoWrap
        maximumLineCount: 1
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.round(Ui.figure * 0.6)
        elide: Text.ElideRight
        Layout.fillWidth: true
    }

    Label {
        objectName: "sub"
        visible: stat.sub !== ""
        text: stat.sub
        font.pixelSize: Ui.caption
        color: Ui.secondary
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
}
