import QtQuick
import Tolva

// The application's mark: a white lightning bolt on a rounded square that
// runs from indigo (top left) to blue (bottom right).
Canvas {
    id: mark

    implicitWidth: 34
    implicitHeight: 34

    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        const w = width, h = height;

        const fill = ctx.createLinearGradient(0, 0, w, h);
        fill.addColorStop(0, Ui.indigo.toString());
        fill.addColorStop(1, Ui.blue.toString());
        ctx.fillStyle = fill;
        ctx.beginPath();
        ctx.roundedRect(0, 0, w, h, 9 * w / 34, 9 * h / 34);
        ctx.fill();

        // The bolt in a box of 46 % × 64 % of the square, centred.
        const bw = w * 0.46, bh = h * 0.64;
        const x0 = (w - bw) / 2, y0 = (h - bh) / 2;
        const outline = [[0.70, 0.00], [0.04, 0.58], [0.46, 0.58],
                         [0.30, 1.00], [0.96, 0.40], [0.54, 0.40]];
        ctx.fillStyle = "white";
        ctx.beginPath();
        ctx.moveTo(x0 + outline[0][0] * bw, y0 + outline[0][1] * bh);
        for (let i = 1; i < outline.length; ++i)
            ctx.lineTo(x0 + outline[i][0] * bw, y0 + outline[i][1] * bh);
        ctx.closePath();
        ctx.fill();
    }
}
