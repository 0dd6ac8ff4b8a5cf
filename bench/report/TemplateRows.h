#pragma once
// The template list's rows the report benchmarks print: `rows` templates of company 1, every
// other one with a layout.
#include "platform/data/ClientDataSet.h"

namespace benchrows {

inline void FillTemplateList(data::SClientDataSet& list, int rows) {
    list.AddField(QStringLiteral("COD_EMPR"), wire::FieldType::ftSmallint);
    list.AddField(QStringLiteral("COD_PPLA"), wire::FieldType::ftInteger);
    list.AddField(QStringLiteral("NOM_PPLA"), wire::FieldType::ftString, 128);
    list.AddField(QStringLiteral("PLA_PPLA"), wire::FieldType::ftBlob);
    list.CreateDataSet();
    list.AutoApply = false;
    for (int i = 1; i <= rows; ++i) {
        list.Append();
        list.FieldByName(QStringLiteral("COD_EMPR")).SetValue(1);
        list.FieldByName(QStringLiteral("COD_PPLA")).SetValue(i);
        list.FieldByName(QStringLiteral("NOM_PPLA"))
            .SetValue(QStringLiteral("Plantilla de documento número %1").arg(i));
        if (i % 2) list.FieldByName(QStringLiteral("PLA_PPLA")).SetValue(QByteArray("<TfrxReport/>"));
        list.Post();
    }
}

} // namespace benchrows
