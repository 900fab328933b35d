import QtQuick
import Tolva

// Text in the window's font and text colour.
Text {
    color: Ui.text
}
