// The program's own icon set: one SVG file per command or bar, all drawn in
// one style, compiled in as ":/icons/<name>.svg". Icons are rendered from
// the SVG at every size a widget asks for, so they stay sharp at any scale
// without the SVG icon plugin. GUI thread.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

// The icon of that name (file name without ".svg"); a null icon when the
// set has none of that name.
QIcon ProgramIcon(const QString& name);
// The icon drawn into an image of `size` x `size` pixels with a transparent
// background; null when there is no such icon.
QImage RenderProgramIcon(const QString& name, int size);
// Every icon name of the set, sorted.
QStringList ProgramIconNames();
