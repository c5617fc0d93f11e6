#include "telemetry/FrameTable.h"

#include "telemetry/CBinaryTelemetry.h"

void RegisterFrames(CBinaryTelemetry& telemetry, std::span<const FrameRow> rows, const FrameShape& shape)
{
    for (const FrameRow& row : rows)
    {
        std::string request = shape.head + row.request + shape.tail;
        std::string answer = row.response ? std::string(row.response) : shape.answer;
        telemetry.RegisterCommand(row.id, request.c_str(), answer.c_str());
    }
}
