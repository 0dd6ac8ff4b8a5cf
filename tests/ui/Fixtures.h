#pragma once
// In-memory datasets for the widget tests.
#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"
#include "platform/data/Field.h"
#include "platform/rt/Dialogs.h"

#include <QVariantList>
#include <memory>

// A small template-like table: code, name, flag, memo, picture.
struct Plantillas {
    data::DataSet ds{QStringLiteral("QryPrueba")};
    data::DataSource src{nullptr};

    explicit Plantillas(int rows = 3) {
        ds.AddField(QStringLiteral("COD_PPLA"), wire::FieldType::ftInteger);
        ds.AddField(QStringLiteral("NOM_PPLA"), wire::FieldType::ftString, 60);
        ds.AddField(QStringLiteral("MAN_FLWT"), wire::FieldType::ftString, 1);
        ds.AddField(QStringLiteral("TXT_NOTI"), wire::FieldType::ftMemo);
        ds.AddField(QStringLiteral("GRA_DGST"), wire::FieldType::ftBlob);
        ds.CreateDataSet();
        const char* flags[] = {"S", "N", nullptr};
        for (int i = 1; i <= rows; ++i) {
            ds.Append();
            ds.FieldByName(QStringLiteral("COD_PPLA")).SetAsInteger(i);
            ds.FieldByName(QStringLiteral("NOM_PPLA")).SetAsString(QStringLiteral("Plantilla %1").arg(i));
            if (const char* f = flags[(i - 1) % 3])
                ds.FieldByName(QStringLiteral("MAN_FLWT")).SetAsString(QString::fromLatin1(f));
            ds.Post();
        }
        ds.First();
        src.SetDataSet(&ds);
    }
    QString Text(const char* field) const { return ds.FieldByName(QString::fromLatin1(field)).AsString(); }
};

// Installs scripted dialogs for a test.
struct WithDialogs {
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope{&dialogs};
};
