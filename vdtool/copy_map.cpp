#include "vdtool/copy_map.h"

#include "core/sector.h"
#include "vdtool/copy_summary.h"
#include "vdtool/disk_source.h"
#include "vdtool/host_file.h"
#include "vdtool/map_file.h"
#include "vdtool/map_svg.h"

namespace vdtool {
namespace {

// The sectors the read looked for and did not store, where the side's order had them.
std::vector<PlacedSector> leftOutSectors(const RunRecord& record) {
    std::vector<PlacedSector> placed;
    for (const SideRecord& side : record.sides())
        for (const SectorRecord& sector : side.sectors) {
            if (!fateOf(sector, Program::Reader).leftOut) continue;
            PlacedSector p;
            p.sector.cylinder = side.track;
            p.sector.head = side.head;
            p.sector.record = sector.sector;
            p.sector.sizeCode = SIZE_CODE_256;
            p.sector.doubleDensity = side.doubleDensity;
            p.sector.hasData = false;
            p.sector.runMark = RunMark::LeftOut;
            p.place = sector.order < 0 ? side.order.size() : static_cast<size_t>(sector.order);
            placed.push_back(p);
        }
    return placed;
}

SectorView* sectorIn(DiskView& view, unsigned track, unsigned head, uint8_t record) {
    if (track >= view.tracks || head >= view.sides) return nullptr;
    for (SectorView& sector : view.at(track, head).sectors)
        if (sector.record == record) return &sector;
    return nullptr;
}

void markWriteFailures(DiskView& view, const RunRecord& record) {
    for (const SideRecord& side : record.sides())
        for (const SectorRecord& sector : side.sectors) {
            const SectorFate fate = fateOf(sector, Program::Writer);
            SectorView* drawn = sectorIn(view, side.track, side.head, sector.sector);
            if (!drawn) continue;
            if (fate.leftOut) drawn->runMark = RunMark::NotWritten;
            else if (fate.verifyFailed) drawn->runMark = RunMark::VerifyFailed;
        }
}

bool viewOfCopy(const CopyPlan& plan, const RunRecord& record, DiskView& view, std::string& error) {
    const bool read = plan.program == Program::Reader;
    std::vector<uint8_t> bytes;
    if (!(read ? readVirtualDisk(plan.file, bytes, error) : readHostFile(plan.image, bytes, error))) return false;
    if (read) {
        view = viewOfVirtualDisk(plan.file, bytes, leftOutSectors(record));
        return true;
    }
    if (!loadImageView(plan.image, bytes, view, error)) return false;
    markWriteFailures(view, record);
    return true;
}

}  // namespace

bool writeCopyMap(const CopyPlan& plan, const RunRecord& record, const std::string& mapPath, std::string& error) {
    DiskView view;
    std::string reason;
    if (!viewOfCopy(plan, record, view, reason)) {
        error = mapPath + ": no map: " + reason;
        return false;
    }
    return savePicture(mapPath, mapSvg(view), error);
}

}  // namespace vdtool
