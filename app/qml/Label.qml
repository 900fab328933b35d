import QtQuick
import Tolva

// Text in the window's font and text colour, read out as static text.
Text {
    color: Ui.text

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
