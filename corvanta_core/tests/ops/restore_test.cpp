/*
 * Checks that restore undoes remove: names, rows, links, constraints and indexes come back from
 * the archive, under another name if asked. Entries are addressed by keys of the form
 * number:kind:path, where the number is that of the change that archived them, so each test
 * depends on the order and count of its earlier changes. A parent or link target has to be live
 * before what hangs on it can return; parts that cannot come back yet stay in the archive and are
 * named in the notes. Most tests compare the answer texts with the tables before and after.
 */
#include <gtest/gtest.h>

#include "corvanta_core/ops/archive.h"
#include "corvanta_core/testing/app_internals.h"
#include "shop_app_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;
using Names = std::vector<std::string>;

class RestoreTest : public ShopAppTest {
 protected:
  // The schema and the rows of every record table (the engine's own tables
  // left out).
  std::string data() {
    // The schema comes first and the rows after it; a later test relies on this when it compares
    // just the leading part.
    std::string out = schema();
    // The underscores are escaped because LIKE would otherwise let each of them match any
    // character.
    base::Statement tables = internals::appDatabase(*_app).prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '\\_cv\\_%' "
        "ESCAPE '\\' AND name NOT LIKE 'cv\\_fts\\_%' ESCAPE '\\' ORDER BY name");
    while (tables.step()) out += tables.getText(0) + ":\n" + rows(tables.getText(0));
    return out;
  }
  // Without a second argument "as" is left out of the call altogether, and the entity or field
  // returns under its old name.
  std::string restored(const std::string& key, const char* as = nullptr) {
    Json args{{"archive", key}};
    if (as != nullptr) args["as"] = as;
    return apply("restore", args).text;
  }
  // Stores the model with one more archive entry as the newest version.
  void addEntry(Archived entry) {
    // Works on a clone, since model() gives the app's current model. The row is written straight
    // to the model table, past apply(), so the app sees it only after refresh().
    AppModel model = _app->model().clone();
    model.archived.push_back(std::move(entry));
    internals::appDatabase(*_app)
        .prepare("INSERT INTO _cv_model (version, json) VALUES (?, ?)")
        .bind(1, _app->version() + 1)
        .bind(2, model.toJsonText())
        .exec();
    _app->refresh();
  }
};

TEST_F(RestoreTest, RemoveThenRestoreGivesBackTablesRowsLinksAndIndexes) {
  // Two changes come before the removal, which is therefore change 3 and gives the keys below
  // their number.
  applyOk("set_ref",
          Json{{"from", "invoice"}, {"to", "product"}, {"name", "tags"}, {"many", true}});
  applyOk("tune", Json{{"prop", "unique"}, {"name", "invoice.date"}, {"value", "yes"}});
  sql("INSERT INTO invoice__tags VALUES (1, 2)");
  sql("INSERT INTO payment (id, invoice_id, amount) VALUES (1, 1, 300)");
  const std::string before = data();
  applyOk("remove", Json{{"name", "invoice"}});
  EXPECT_TRUE(exists("_arch_3_invoice__tags"));

  const OpResult invoice = apply("restore", Json{{"archive", "3:entity:invoice"}});
  EXPECT_EQ(invoice.text, "ok restored invoice (1 record)");
  // The total, the condition and the rule need the invoice lines, which are still archived at this
  // point, so invoice returns without them.
  EXPECT_EQ(invoice.notes, (Names{"invoice.total, the condition on invoice.send (total>0), rule "
                                  "invoice.has_lines (count(lines)>0) used what is still in the "
                                  "archive, so they stay there"}));
  EXPECT_EQ(field("invoice", "number").id, "f13");
  EXPECT_EQ(restored("3:entity:invoice_line"), "ok restored invoice_line (1 record)");
  // The lines field returns with its line entity and is added behind the fields already there.
  EXPECT_EQ(entity("invoice").fields.back().name, "lines");
  EXPECT_EQ(restored("3:field:payment.invoice"), "ok restored payment.invoice (1 value)");
  // The total was left behind by change 4, the restore of invoice, and is now filed under that
  // number.
  EXPECT_EQ(restored("4:field:invoice.total"),
            "error bad_formula: invoice.total = sum(lines.amount) no longer works: the formula "
            "uses a field of invoice that is gone");
  // The total is still in the archive, but as a computed field it has no column, so schema and
  // rows match the state before the removal.
  EXPECT_EQ(data(), before);
  EXPECT_EQ(count("SELECT count(*) FROM invoice_line JOIN invoice ON invoice.id = parent_id"), 1);
  // New rows must be accepted too, not just the old ones shown.
  sql("INSERT INTO invoice_line (parent_id, description) VALUES (1, 'more')");
}

// Archived data holds no live constraint: deleting the live records that
// archived rows pointed at neither deletes those rows through a cascade nor
// fails, and restore gives the constraints back as they were written.
TEST_F(RestoreTest, ArchivedRowsOutliveTheLiveRecordsTheyPointedAt) {
  // Finds foreign keys that lead from archived data to a live table. The archived side may be a
  // whole table or a single archived column in a table that is still live.
  const std::string archivedToLive =
      "SELECT count(*) FROM sqlite_master m, pragma_foreign_key_list(m.name) k "
      "WHERE m.type = 'table' AND substr(k.\"table\", 1, 6) <> '_arch_' "
      "AND (substr(m.name, 1, 6) = '_arch_' OR substr(k.\"from\", 1, 6) = '_arch_')";
  applyOk("set_ref",
          Json{{"from", "invoice"}, {"to", "product"}, {"name", "tags"}, {"many", true}});
  sql("INSERT INTO invoice__tags VALUES (1, 2)");
  const std::string before = data();
  applyOk("remove", Json{{"name", "invoice.tags"}});
  applyOk("remove", Json{{"name", "invoice.lines"}});
  applyOk("remove", Json{{"name", "invoice.customer"}});
  EXPECT_EQ(count(archivedToLive), 0);
  // The three come back in the reverse order of their removal.
  EXPECT_EQ(restored("4:field:invoice.customer"), "ok restored invoice.customer (1 value)");
  EXPECT_EQ(restored("3:entity:invoice_line"), "ok restored invoice_line (1 record)");
  EXPECT_EQ(restored("2:field:invoice.tags"), "ok restored invoice.tags (1 value)");
  EXPECT_EQ(data(), before);

  // The second round: changes 1 to 7 are the set_ref, three removals and three restores, so these
  // removals are numbers 8, 9 and 10.
  applyOk("remove", Json{{"name", "invoice.tags"}});
  applyOk("remove", Json{{"name", "invoice.lines"}});
  applyOk("remove", Json{{"name", "invoice.customer"}});
  // These are the records the archived rows point at. With their constraints alive, deleting the
  // invoice would take its lines and tag rows along instead of leaving them in the archive.
  sql("DELETE FROM product WHERE id = 2");
  sql("DELETE FROM customer WHERE id = 1");
  sql("DELETE FROM invoice WHERE id = 1");
  EXPECT_EQ(count("SELECT count(*) FROM _arch_8_invoice__tags WHERE from_id = 1 AND to_id = 2"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM _arch_9_invoice_line WHERE parent_id = 1"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM invoice"), 0);
  // Puts records with the same ids back, because the restored constraints need something to point
  // at.
  sql("INSERT INTO invoice (id, number, date) VALUES (1, 1, '2026-02-01')");
  sql("INSERT INTO customer (id, name) VALUES (1, 'Ann')");
  sql("INSERT INTO product (id, name) VALUES (2, 'Ink')");
  // No value comes back here: the archived column was part of the invoice table, so its value went
  // with the deleted row. The lines and tags sat in tables of their own and kept theirs.
  EXPECT_EQ(restored("10:field:invoice.customer"), "ok restored invoice.customer (0 values)");
  EXPECT_EQ(restored("9:entity:invoice_line"), "ok restored invoice_line (1 record)");
  EXPECT_EQ(restored("8:field:invoice.tags"), "ok restored invoice.tags (1 value)");
  // The rows differ by now, so the schema alone is compared, with the part of the earlier text
  // that held it.
  EXPECT_EQ(schema(), before.substr(0, schema().size()));
  EXPECT_EQ(count(archivedToLive), 0);
  const struct {
    const char* table;
    const char* column;
    const char* target;
  } constraints[] = {{"invoice_line", "parent_id", "invoice"},
                     {"invoice__tags", "from_id", "invoice"},
                     {"invoice__tags", "to_id", "product"},
                     {"invoice", "customer_id", "customer"}};
  for (const auto& c : constraints) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM pragma_foreign_key_list('") + c.table +
                    "') WHERE \"from\" = '" + c.column + "' AND \"table\" = '" + c.target + "'"),
              1)
        << c.table << "." << c.column;
  }
  // With the constraints back, deleting the invoice again takes its lines and tag rows along.
  sql("DELETE FROM invoice WHERE id = 1");
  EXPECT_EQ(count("SELECT count(*) FROM invoice_line"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM invoice__tags"), 0);
}

TEST_F(RestoreTest, AnArchivedTableKeepsItsIndexesUntilALiveTableWantsTheirNames) {
  applyOk("remove", Json{{"name", "invoice"}});
  // Renaming a table in SQLite leaves the names of its indexes alone, so the index keeps its old
  // name while it now belongs to the archived table.
  EXPECT_EQ(schemaSql("cv_ix_invoice_line__parent_id__position"),
            "CREATE INDEX \"cv_ix_invoice_line__parent_id__position\" ON \"_arch_1_invoice_line\" "
            "(\"parent_id\", \"position\")");
  EXPECT_TRUE(exists("cv_tr_invoice___uid"));
  // Index names are unique within a database, so the new invoice table can have
  // cv_ix_invoice___uid only if the archived table gives it up.
  applyOk("set_entity", Json{{"name", "invoice"}});
  EXPECT_EQ(schemaSql("cv_ix_invoice___uid"),
            "CREATE UNIQUE INDEX \"cv_ix_invoice___uid\" ON \"invoice\" (\"_uid\")");
  EXPECT_EQ(restored("1:entity:invoice", "bill"), "ok restored bill (1 record)");
  // The restored table gets its index back under a name that fits bill.
  EXPECT_TRUE(exists("cv_ix_bill___uid"));
  EXPECT_EQ(restored("1:entity:invoice_line"), "ok restored invoice_line (1 record)");
  // The lines join the entity that is called invoice now, not the one restored as bill.
  EXPECT_EQ(entity("invoice_line").parent, "invoice");
}

TEST_F(RestoreTest, AnEntityUnderAnotherNameWithLinksStillArchived) {
  // A link from region to itself, to see whether it follows when the entity returns under another
  // name.
  applyOk("set_ref", Json{{"from", "region"}, {"to", "region"}, {"name", "parent_region"}});
  sql("UPDATE region SET parent_region_id = 1 WHERE id = 2");
  applyOk("remove", Json{{"name", "region"}});
  applyOk("remove", Json{{"name", "customer"}});
  const OpResult result = apply("restore", Json{{"archive", "2:entity:region"}, {"as", "Areas"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok restored area (2 records)");
  // The link must lead to area, since no entity named region exists after the restore.
  EXPECT_EQ(field("area", "parent_region").target, "area");
  EXPECT_EQ(count("SELECT parent_region_id FROM area WHERE id = 2"), 1);
  EXPECT_EQ(restored("3:entity:customer"), "ok restored customer (2 records)");
}

TEST_F(RestoreTest, ALinkToAnArchivedEntityStaysInTheArchive) {
  // The order matters: customer is archived with its region link still inside, and region follows
  // afterwards, so the link has no live target when customer returns.
  applyOk("remove", Json{{"name", "customer"}});
  applyOk("remove", Json{{"name", "region"}});
  const OpResult result = apply("restore", Json{{"archive", "1:entity:customer"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.notes, (Names{"Left in the archive: region (links to region, still archived)"}));
  EXPECT_EQ(columns("customer"), (Names{"id", "created_at", "updated_at", "name", "email", "phone",
                                        "_arch_3_customer_region_id", "tier", "_uid"}));
  // The link gets an entry of its own, numbered 3 after the restore that left it behind, and can
  // be addressed separately from then on.
  EXPECT_EQ(archiveKey(_app->model().archived.back()), "3:field:customer.region");
}

TEST_F(RestoreTest, OldValuesComeBackAsANewField) {
  // None of the tier values is a number, so the change empties them; "confirm" allows that, and
  // the old column is kept in the archive.
  applyOk("set_field",
          Json{{"entity", "customer"}, {"name", "tier"}, {"type", "integer"}, {"confirm", true}});
  // The live tier field is not touched. The old values come back beside it as tier_before, with
  // the type and options from the archived definition.
  EXPECT_EQ(
      restored("1:column:customer.tier"),
      "ok restored the old values of customer.tier as customer.tier_before (choice, 1 value)");
  EXPECT_EQ(field("customer", "tier_before").options, (Names{"gold", "silver"}));
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE tier_before = 'gold'"), 1);
}

TEST_F(RestoreTest, AUniqueFieldWhoseValuesRepeatComesBackWithoutItsIndex) {
  applyOk("tune", Json{{"prop", "unique"}, {"name", "customer.email"}, {"value", "yes"}});
  applyOk("remove", Json{{"name", "customer.email"}});
  // Gives both customers the same archived value, which the unique index would refuse if it still
  // covered the column.
  sql("UPDATE customer SET _arch_2_email = 'same'");
  // The values matter more than the flag: both come back, and the field is no longer unique.
  EXPECT_EQ(restored("2:field:customer.email"), "ok restored customer.email (2 values)");
  EXPECT_FALSE(field("customer", "email").unique);
  EXPECT_FALSE(exists("ux_customer_email"));
}

TEST_F(RestoreTest, Refusals) {
  applyOk("remove", Json{{"name", "invoice"}});
  applyOk("remove", Json{{"name", "customer.phone"}});
  // Drops the archived column directly, so the entry is still in the model but its values no
  // longer exist.
  sql("ALTER TABLE customer DROP COLUMN _arch_2_phone");
  Archived forged;
  forged.seq = 9;
  forged.kind = ArchiveKind::Field;
  forged.path = "customer.secret";
  // The entry names a live column as its storage. Restore has to answer "gone" and leave
  // customer.name alone instead of taking that column for archived data.
  forged.physical = "name";
  forged.definition = Field("f99", "secret", FieldType::Text).toJson();
  forged.entity = "e3";
  addEntry(forged);
  // Taken after the archive has been altered by hand, so it covers just what the refused calls
  // might change.
  const std::string before = snapshot();
  const struct {
    Json args;
    const char* text;
  } cases[] = {
      {Json::object(), "error missing_argument: restore needs \"archive\""},
      {Json{{"archive", "9:entity:x"}},
       "error unknown_archive: nothing in the archive is \"9:entity:x\""},
      {Json{{"archive", "1:entity:invoice_line"}},
       "error parent_archived: invoice_line is a line of invoice: restore invoice first"},
      {Json{{"archive", "1:field:payment.invoice"}},
       "error target_archived: payment.invoice links to invoice: restore invoice first"},
      {Json{{"archive", "1:entity:invoice"}, {"as", "customer"}},
       "error name_taken: an entity named customer exists: restore it under another name"},
      {Json{{"archive", "1:entity:invoice"}, {"as", "9lives"}},
       "error bad_name: \"9lives\" cannot be used as a name"},
      {Json{{"archive", "2:field:customer.phone"}},
       "error gone: the values of customer.phone are no longer in customer"},
      {Json{{"archive", "2:field:customer.phone"}, {"as", "email"}},
       "error name_taken: customer.email is in use: restore it under another name"},
      {Json{{"archive", "9:field:customer.secret"}},
       "error gone: the values of customer.secret are no longer in customer"},
  };
  // The phone entry appears twice to show the order of the checks: under the name "email" the
  // clash is reported, although the values are gone as well.
  for (const auto& c : cases) {
    EXPECT_EQ(apply("restore", c.args).text, c.text) << c.args.dump();
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace corvanta::testing
