// Renders each tab of the window to PNG files in a few typical states, with
// a model on a temporary support folder (no network, no timer).
#pragma once

#include <QString>

// Writes <scene>-<width>x<height>.png into `dir`. Returns the process exit code.
int renderScreenshots(const QString &dir);
