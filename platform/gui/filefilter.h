#pragma once
// File dialog filters as the forms store them: "desc|patterns|desc|patterns"
// with the patterns of one entry separated by ';'. Patterns match file names
// without regard to letter case, so "*.SVI" lists "people.svi".
#include <QString>
#include <QStringList>
#include <vector>

namespace sv::gui {

struct FileFilter {
    QString description;
    QStringList patterns;
};

std::vector<FileFilter> ParseFileFilter(const QString& filter);
// The entries as QFileDialog name filters ("desc (p1 p2)"); a description
// that already ends in its own patterns in brackets is kept as it is.
QStringList QtNameFilters(const std::vector<FileFilter>& filters);
// True when `fileName` (no folder) matches one of `patterns`.
bool MatchesPatterns(const QString& fileName, const QStringList& patterns);
// Folder text with either separator, relative ones taken from the current
// folder, as an absolute path with '/'.
QString NormalizeFolder(const QString& folder);
// The extension a name gains in this filter: its first pattern's when that
// is "*.ext" with no wildcard in ext ("pdf" for "*.pdf"), else empty.
QString FilterExtension(const FileFilter& filter);
// Appends ".ext" when `path`'s file name has no extension and ext is set.
QString WithDefaultExtension(const QString& path, const QString& ext);

}  // namespace sv::gui
