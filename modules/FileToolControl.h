#pragma once

// What the Files hub needs of the view model of each of its six file tools
// (space analyzer, large and old files, duplicates, similar photos,
// downloads, screenshots) to decide what happens when the tool's card is
// hidden. Each tool's view model implements it; the hub finds it as the view
// model the main window keeps for the tool's module. A tool whose view model
// does not implement it is left alone.
enum class FileToolStage { landing, scanning, building, results, empty };

// The hub's stage of a tool whose own stages are landing, scanning, results
// and empty.
template <class Stage>
FileToolStage fileToolStageOf(Stage stage) {
    switch (stage) {
    case Stage::landing: return FileToolStage::landing;
    case Stage::scanning: return FileToolStage::scanning;
    case Stage::results: return FileToolStage::results;
    case Stage::empty: return FileToolStage::empty;
    }
    return FileToolStage::landing;
}

class FileToolControl {
public:
    virtual ~FileToolControl() = default;

    // The tool's page stage (`building` only for the space analyzer).
    virtual FileToolStage fileToolStage() const = 0;
    // The tool's own stop, run by the hub when its rule for the tool says so:
    // SpaceAnalyzerVM.reset, LargeOldVM.cancelScan, DuplicateFinderVM.cancelScan,
    // SimilarPhotosVM.reset, DownloadsVM.cancelScan, and for the screenshots
    // model isCancelled set with its scan task cancelled.
    virtual void stopForHiddenCard() = 0;
};
