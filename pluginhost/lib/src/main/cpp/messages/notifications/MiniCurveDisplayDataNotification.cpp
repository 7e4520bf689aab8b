/*
 * Sends the curves for the mini curve display, each as a kind followed by its 16-bit values.
 * Curves and values are both lists with a leading 32-bit count, and the reader mirrors writeTo()
 * step by step.
 */
#include "plugin/messages/notifications/MiniCurveDisplayDataNotification.h"

#include <utility>

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/messages/WireCounts.h"

MiniCurveDisplayDataNotification::MiniCurveDisplayDataNotification(std::vector<MiniCurveDisplayCurve> curves)
    : mCurves(std::move(curves))
{
}

MiniCurveDisplayDataNotification::MiniCurveDisplayDataNotification(base::core::InputStream& in)
    : PluginHostNotification(in)
{
    readWireList(in, mCurves, [&in] {
        MiniCurveDisplayCurve curve;
        curve.kind = in.readInt32();
        // The cast undoes the one in writeTo(), so values above 32767 do not come back negative.
        readWireList(in, curve.values, [&in] { return static_cast<uint16_t>(in.readInt16()); });
        return curve;
    });
}

void MiniCurveDisplayDataNotification::writeTo(base::core::OutputStream& out) const
{
    PluginHostNotification::writeTo(out);
    out.writeInt32(static_cast<int32_t>(mCurves.size()));
    for (MiniCurveDisplayCurve const& curve : mCurves) {
        out.writeInt32(curve.kind);
        out.writeInt32(static_cast<int32_t>(curve.values.size()));
        for (uint16_t value : curve.values) {
            // The stream call takes a signed value: 40000 goes out as -25536 and is read back as
            // 40000.
            out.writeInt16(static_cast<int16_t>(value));
        }
    }
}

void MiniCurveDisplayDataNotification::dispatchTo(PluginHostNotificationListener& listener)
{
    listener.onMiniCurveDisplayData(*this);
}
