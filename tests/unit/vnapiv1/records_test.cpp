/*
 * Checks how the API records are read from JSON and written back. fromJsonText fills an existing
 * record and returns an error, toJsonText writes it, and toJson gives a JSON value for looking at
 * single keys. Decoding merges into what the record holds: a value of the wrong type is noted and
 * skipped, while a malformed UUID or time stops the work there. The tests also cover what
 * separates "not set" from "empty", the limits of numbers, text that is not valid UTF-8 and very
 * deep nesting.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "vnapiv1/vnapiv1.h"

namespace vn::vnapiv1 {
namespace {

// In lower case, which is how a UUID is written back, so it can be compared with toString()
// directly.
constexpr char kU1[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// Reads text that is expected to be good into a fresh record. An error fails the test but the
// record is still returned, filled as far as it got.
template <class T>
T decoded(const std::string& text) {
  T v{};
  Error e = fromJsonText(text, v);
  EXPECT_FALSE(e) << e.message();
  return v;
}

// The whole text is compared, so it fixes the key order as well as the empty forms: zeros for a
// UUID, the year 1 for a time, null for a list or map that was never filled. A nested record is
// written out in full, but an optional one such as "parent" is null.
TEST(Records, FreshRecordsWriteEmptyValues) {
  EXPECT_EQ(
      toJsonText(VNProjectFull{}),
      R"({"id":"00000000-0000-0000-0000-000000000000","slug":"","obj_type":"","created_at":"0001-01-01T00:00:00Z",)"
      R"("updated_at":"0001-01-01T00:00:00Z","state":"","name":"","version":"","sub_version":"","description":"",)"
      R"("coverage":0,"type":"","supported_objects":{"applications":false,"images":false,"containers":false},)"
      R"("is_distro":false,"distros":null,"arches":null,"user_creator_id":"00000000-0000-0000-0000-000000000000",)"
      R"("pseudo_creator":"","short_release_naming":false,"updated_by_user_id":"00000000-0000-0000-0000-000000000000",)"
      R"("updated_by_user_pseudo":"","nb_apps":0,"nb_rpms_per_arch":null,"bookmarked":false,"my_environment":)"
      R"({"name":"","description":"","project_id":"00000000-0000-0000-0000-000000000000","project_slug":"",)"
      R"("default":false,"un_protected":false},"environments":null,"parent":null,"full_data":false,)"
      R"("current_user_info":{"id":"00000000-0000-0000-0000-000000000000","pseudo":"","firstname":null,)"
      R"("lastname":null,"object_type":"","object_id":"00000000-0000-0000-0000-000000000000","type":"",)"
      R"("roles":null,"invitation_status":""},"dep_projects":null,"repos":null,"project_access_tokens":null,)"
      R"("autorebuild_current_project_changes":null,"autorebuild_parent_project_changes":null})");
  // There is no "data" key here: an unset secret value is left out, unlike "sub_type", which is
  // written as null.
  EXPECT_EQ(
      toJsonText(VNSecret{}),
      R"({"id":"","key":"","created_at":"0001-01-01T00:00:00Z","parent":{"id":"00000000-0000-0000-0000-000000000000",)"
      R"("slug":"","env_name":"","type":"","sub_type":null}})");
  EXPECT_EQ(
      toJsonText(VNDeploymentFull{}),
      R"({"id":"00000000-0000-0000-0000-000000000000","obj_type":"","created_at":"0001-01-01T00:00:00Z",)"
      R"("updated_at":"0001-01-01T00:00:00Z","status":"","user_launcher_id":"00000000-0000-0000-0000-000000000000",)"
      R"("user_launcher_pseudo":"","project_deployed":{"id":"00000000-0000-0000-0000-000000000000","slug":"",)"
      R"("env_name":"","type":"","sub_type":null},"nb_boards":0,"device_type":"","full_data":false,"name":"",)"
      R"("created_ts":"0001-01-01T00:00:00Z","finished_ts":"0001-01-01T00:00:00Z","deployments_per_board":null})");
  VNAPIConfig config;  // its version fields are not carried
  config.Version = "not carried";
  config.GitSha = "x";
  EXPECT_EQ(
      toJsonText(config),
      R"({"id":"00000000-0000-0000-0000-000000000000","url":"","apiUrl":"","connRetry":0,"contact_email":"",)"
      R"("stack_name":"","bug_tracker_url":"","docs_website_url":"","instant_message_url":"","enabled_features":null})");
  // The form for files is indented with tabs and has no line end after the last brace.
  EXPECT_EQ(toFileJson(toJson(VNInheritance{})),
            "{\n\t\"id\": \"00000000-0000-0000-0000-000000000000\",\n\t\"priority\": 0\n}");
}

// Reads twice into the same record. What the second text does to a field depends on the kind of
// the field: a missing key keeps it, a list is replaced, a map is added to, and null clears an
// optional value but leaves a text alone.
TEST(Records, DecodingMergesIntoTheHeldRecord) {
  auto p = decoded<VNProjectFull>(
      R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","slug":"demo","name":"Demo","arches":[{"id":"x86_64","set":true},)"
      R"({"id":"aarch64"}],"nb_rpms_per_arch":{"aarch64":3,"x86_64":12},"parent":{"slug":"base"},)"
      R"("environments":[{"name":"default"}],"autorebuild_current_project_changes":true,"dep_projects":[]})");
  // Must be set at this point, or finding it empty after the null would prove nothing.
  ASSERT_TRUE(p.Parent);
  Error e = fromJsonText(R"({"name":"Renamed","slug":null,"arches":[{"id":"ppc64le"}],"nb_rpms_per_arch":{"s390x":1,)"
                         R"("x86_64":99},"parent":null,"environments":null,"autorebuild_current_project_changes":null,)"
                         R"("unknown_key":{"deep":[1,2,3]}})",
                         p);
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(p.ID.toString(), kU1);  // missing key: kept
  EXPECT_EQ(p.Slug, "demo");        // null on a text: kept
  EXPECT_EQ(p.Name, "Renamed");
  ASSERT_EQ(p.Architectures.size(), 1u);  // a list replaces
  EXPECT_EQ(p.Architectures[0].ID, "ppc64le");
  // The old first element had "set" true. The new one starts from an empty record, so nothing of
  // the old one shows through.
  EXPECT_FALSE(p.Architectures[0].Set);
  // "aarch64" was not mentioned again and keeps 3, "x86_64" goes from 12 to 99, and "s390x" is
  // new.
  EXPECT_EQ(p.NbRPMsPerArch, (Map<std::string, std::int64_t>{{"aarch64", 3}, {"s390x", 1}, {"x86_64", 99}}));  // adds
  EXPECT_FALSE(p.Parent);
  EXPECT_FALSE(p.AutoRebuildCurrentChanges);
  auto j = toJson(p);
  // The list held one element before, and null takes it back to the unfilled state, which is
  // written as null and not as [].
  EXPECT_TRUE(j["environments"].is_null());
  EXPECT_TRUE(j["parent"].is_null());
  EXPECT_TRUE(j["autorebuild_current_project_changes"].is_null());
  // It was given as [] in the first text and is absent from the second.
  EXPECT_EQ(toCompactJson(j["dep_projects"]), "[]");  // filled empty stays []
  EXPECT_EQ(toCompactJson(j["nb_rpms_per_arch"]), R"({"aarch64":3,"s390x":1,"x86_64":99})");
}

// A value of the wrong type costs only its own field. One call can meet several of them, and the
// error that comes back is the first.
TEST(Records, ValuesOfTheWrongTypeLeaveTheirFieldAndDecodingGoesOn) {
  VNProjects page;
  Error e = fromJsonText(R"({"data":[{"slug":"a","name":5,"nb_apps":3},{"slug":"b","arches":"x86_64","nb_apps":"7"},)"
                         R"("not a project",{"slug":"d","coverage":"high","bookmarked":1}],"page":2,"per_page":"50",)"
                         R"("total_entries":4})",
                         page);
  ASSERT_TRUE(e);
  // The message names the record, the key and the expected kind. The later mistakes, such as the
  // text "7" for "nb_apps", do not appear in it.
  EXPECT_EQ(e.message(), "json: cannot decode number 5 into VNProject.name (text)");
  // The string among the projects still takes its place, as an empty record at index 2, so the
  // elements after it keep their positions.
  ASSERT_EQ(page.Projects.size(), 4u);
  EXPECT_EQ(page.Projects[0].Slug, "a");
  EXPECT_EQ(page.Projects[0].NbApps, 3);
  EXPECT_EQ(page.Projects[1].Slug, "b");
  // A text in place of the list leaves it unfilled, which is not the same as filled and empty.
  EXPECT_TRUE(page.Projects[1].Architectures.isNull());
  EXPECT_EQ(page.Projects[1].NbApps, 0);
  EXPECT_EQ(page.Projects[2].Slug, "");
  EXPECT_EQ(page.Projects[3].Slug, "d");
  EXPECT_FALSE(page.Projects[3].Bookmarked);
  EXPECT_EQ(page.Page, 2);
  EXPECT_EQ(page.PerPage, 0);
  EXPECT_EQ(page.TotalEntries, 4);

  VNProjectFull p;
  e = fromJsonText(R"("a project")", p);
  // When the whole value has the wrong type there is no key to name, and the record stays as it
  // was.
  EXPECT_EQ(e.message(), "json: cannot decode string into VNProjectFull");
  EXPECT_EQ(toJsonText(p), toJsonText(VNProjectFull{}));
  e = fromJsonText(R"({"data":{"slug":"x"},"page":3})", page);
  EXPECT_EQ(e.message(), "json: cannot decode object into VNProjects.data (list)");
  // "page" comes after the faulty "data" and is still read: it was 2 from the first text.
  EXPECT_EQ(page.Page, 3);
  // A null for a whole record is accepted without an error.
  EXPECT_FALSE(fromJsonText("null", p));
}

// The value has the right JSON type here, a string, but its content cannot be read. That ends
// decoding, so the error is this one and later fields are not filled.
TEST(Records, MalformedUuidOrTimeTextStopsDecodingThere) {
  VNProject p;
  Error e = fromJsonText(R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","slug":"s","user_creator_id":"bad",)"
                         R"("pseudo_creator":"never read"})",
                         p);
  EXPECT_EQ(e.message(), "invalid UUID length: 3");
  EXPECT_EQ(p.Slug, "s");
  // Stands after the bad UUID in the text and is not reached.
  EXPECT_EQ(p.PseudoCreator, "");

  // The first and third cases are strings with bad content, and the message is that of the time or
  // UUID parser. The second is a number, so the message names the field instead. An empty text is
  // no UUID either: its length is 0.
  struct Case {
    const char* json;
    const char* err;
  } cases[] = {
      {R"({"created_at":"yesterday"})", "parsing time \"yesterday\": not an RFC 3339 time"},
      {R"({"created_at":1700000000})", "json: cannot decode number 1700000000 into VNBuild.created_at (time)"},
      {R"({"parent":{"application_id":""}})", "invalid UUID length: 0"},
  };
  for (const auto& c : cases) {
    // A new record for each case, so that nothing carries over.
    VNBuild b;
    EXPECT_EQ(fromJsonText(c.json, b).message(), c.err) << c.json;
  }
}

// An integer field takes only plain integers that fit 64 bits. A coverage is a single-precision
// number and takes both notations.
TEST(Records, NumbersFollowTheirFieldKind) {
  struct Case {
    const char* json;
    bool ok;
    // Stays 0 when the number is refused. 9223372036854775808 is one more than the highest value,
    // and 1e2 is refused for its notation although it is 100.
    std::int64_t nbApps;
    // 3.4028235e38 is the largest single-precision number and passes; 1e39 is beyond it and is
    // refused, not turned into infinity.
    const char* coverage;  // as written back
  } cases[] = {
      {R"({"nb_apps":-9223372036854775808})", true, INT64_MIN, "0"},
      {R"({"nb_apps":9223372036854775807})", true, INT64_MAX, "0"},
      {R"({"nb_apps":9223372036854775808})", false, 0, "0"},
      {R"({"nb_apps":1.5})", false, 0, "0"},
      {R"({"nb_apps":1e2})", false, 0, "0"},
      {R"({"nb_apps":"7"})", false, 0, "0"},
      {R"({"nb_apps":true})", false, 0, "0"},
      {R"({"coverage":12.3})", true, 0, "12.3"},
      {R"({"coverage":7})", true, 0, "7"},
      {R"({"coverage":0.1})", true, 0, "0.1"},
      {R"({"coverage":1e-7})", true, 0, "1e-7"},
      {R"({"coverage":3.4028235e38})", true, 0, "3.4028235e+38"},
      {R"({"coverage":1e39})", false, 0, "0"},
      {R"({"coverage":"12"})", false, 0, "0"},
  };
  for (const auto& c : cases) {
    VNProject p;
    Error e = fromJsonText(c.json, p);
    EXPECT_EQ(!e, c.ok) << c.json << " " << e.message();
    EXPECT_EQ(p.NbApps, c.nbApps) << c.json;
    EXPECT_EQ(toCompactJson(toJson(p)["coverage"]), c.coverage) << c.json;
  }
  VNProject set;
  set.Coverage = 12.3f;
  // 12.3 has no exact binary form. Widened to double, this value would print as
  // 12.300000190734863, so it has to be written with the shortest digits that identify the
  // single-precision number.
  EXPECT_NE(toJsonText(set).find(R"("coverage":12.3,)"), std::string::npos);
}

// The same key "id" is a text in some records and an integer in others, even within one answer:
// the build has "1234" while its task has 99. Neither kind is converted into the other.
TEST(Records, IdentifiersAreTextOrIntegerByRecord) {
  auto b = decoded<VNBuildFull>(R"({"id":"1234","task":{"id":99,"subtasks":[{"id":100,"parent":99}]}})");
  EXPECT_EQ(b.ID, "1234");
  EXPECT_EQ(b.Task.ID, 99);
  EXPECT_EQ(b.Task.Subtasks.at(0).Parent, 99);
  EXPECT_EQ(decoded<VNTest>(R"({"id":"987"})").ID, "987");
  EXPECT_EQ(decoded<VNAudit>(R"({"id":77})").ID, 77);

  VNBuild nb;
  // Digits without quotes do not become a text, and in the audit record below quoted digits do not
  // become a number.
  EXPECT_EQ(fromJsonText(R"({"id":1234})", nb).message(), "json: cannot decode number 1234 into VNBuild.id (text)");
  VNAudit na;
  EXPECT_EQ(fromJsonText(R"({"id":"77"})", na).message(), "json: cannot decode string into VNAudit.id (integer)");
  VNTest nt;
  EXPECT_TRUE(fromJsonText(R"({"id":987})", nt));
}

// Some fields can be absent as well as empty. An empty text counts as a value, null as none, and
// both must survive being written back.
TEST(Records, NullableFieldsTellNotSetFromEmpty) {
  auto m = decoded<VNMember>(R"({"firstname":"","lastname":null})");
  ASSERT_TRUE(m.FirstName);
  EXPECT_EQ(*m.FirstName, "");
  EXPECT_FALSE(m.LastName);
  // A value of the wrong type does not turn an absent field into a present one.
  EXPECT_TRUE(fromJsonText(R"({"lastname":5})", m));
  EXPECT_FALSE(m.LastName);
  EXPECT_NE(toJsonText(m).find(R"("firstname":"","lastname":null)"), std::string::npos);

  auto a = decoded<VNAppAction>(R"({"error":null})");
  EXPECT_FALSE(a.Error);  // the action succeeded
  a = decoded<VNAppAction>(R"({"error":"destination exists"})");
  EXPECT_EQ(a.Error.value_or(""), "destination exists");

  auto u = decoded<VNUser>(R"({"cookie_accepted":"2024-03-10T08:15:30Z"})");
  ASSERT_TRUE(u.CookieAccepted);
  EXPECT_EQ(u.CookieAccepted->toString(), "2024-03-10 08:15:30 +0000 UTC");
  auto t = decoded<VNObjectAccessToken>(R"({"project_id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","image_id":null})");
  // The input is in upper case and the result in lower. The fallback UUID makes an absent value
  // show up as a failed comparison.
  EXPECT_EQ(t.ProjectID.value_or(UUID()).toString(), kU1);
  EXPECT_FALSE(t.ImageID);

  auto f = decoded<VNProjectFull>(R"({"autorebuild_parent_project_changes":false})");
  // Tests that a value is present, not that it is true: the value here is false.
  ASSERT_TRUE(f.AutoRebuildParentChanges);
  EXPECT_NE(toJsonText(f).find(R"("autorebuild_parent_project_changes":false)"), std::string::npos);
}

// The key is left out while the secret has no value, so a reader of the text can tell that it was
// not given.
TEST(Records, SecretValueKeyOnlyWhenThereIsAValue) {
  VNSecret s;
  EXPECT_EQ(toJsonText(s).find("\"data\""), std::string::npos);
  s.Data.set(ojson{{"value", "s3cr3t"}});
  // The key has a fixed place between "created_at" and "parent", not at the end.
  EXPECT_NE(toJsonText(s).find(R"("created_at":"0001-01-01T00:00:00Z","data":{"value":"s3cr3t"},"parent")"),
            std::string::npos);
  s = decoded<VNSecret>(R"({"data":null})");
  // An explicit null counts as no value.
  EXPECT_TRUE(s.Data.isNull());
}

// VNDeploymentFull derives from VNDeployment, and both have a member DeploymentsPerBoard. The key
// in the text must go to the one in the derived record.
TEST(Records, FullDeploymentTakesThePerBoardListOfItsOwn) {
  auto d = decoded<VNDeploymentFull>(
      R"({"status":"finished","deployments_per_board":[{"board_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
      R"("status":"ok","logs":"done\n"}],"name":"deploy-1"})");
  ASSERT_EQ(d.DeploymentsPerBoard.size(), 1u);
  EXPECT_EQ(d.DeploymentsPerBoard[0].Logs, "done\n");
  EXPECT_EQ(d.DeploymentsPerBoard[0].BoardID.toString(), kU1);
  // Through the base reference the same name means the base's own list, which must stay unfilled.
  // Status exists once and is therefore seen from both sides.
  const VNDeployment& base = d;
  EXPECT_TRUE(base.DeploymentsPerBoard.isNull());
  EXPECT_EQ(base.Status, "finished");
  std::string text = toJsonText(d);
  auto first = text.find("deployments_per_board");
  // The search starts just behind the first hit: writing both lists would give the key twice.
  EXPECT_EQ(text.find("deployments_per_board", first + 1), std::string::npos);
  EXPECT_NE(text.find(R"("finished_ts":"0001-01-01T00:00:00Z","deployments_per_board":[{"board_id")"),
            std::string::npos);

  // The base record alone still reads and writes its own list.
  auto plain = decoded<VNDeployment>(R"({"deployments_per_board":[{"status":"ok","logs":"ignored"}]})");
  ASSERT_EQ(plain.DeploymentsPerBoard.size(), 1u);
  EXPECT_EQ(plain.DeploymentsPerBoard[0].Status, "ok");
}

// The fields of an embedded record are read and written beside those of the record that holds it,
// without an object around them.
TEST(Records, EmbeddedKeysStandAtTheRecordLevel) {
  // "VNBranchName" is treated as an unknown key, so the "no" inside it does not replace "main".
  auto c = decoded<VNBranchChar>(R"({"name":"main","default":true,"VNBranchName":{"name":"no"}})");
  EXPECT_EQ(c.Name, "main");
  EXPECT_EQ(toJsonText(c), R"({"name":"main","default":true,"protected":false,"distributions":null})");
  auto img = decoded<VNImage>(R"({"image_build_type":"anaconda","kick_url":"https://ks","mkosi_packages":["vim"]})");
  EXPECT_EQ(img.KickURL, "https://ks");
  EXPECT_EQ(img.MkosiPackages.at(0), "vim");
  auto t =
      decoded<VNTestParent>(R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","type":"application","build_id":"5"})");
  EXPECT_EQ(t.ID.toString(), kU1);
  EXPECT_EQ(t.Type, "application");
  EXPECT_EQ(t.BuildID, "5");
}

TEST(Records, AnyJsonValuesAreKeptAsRead) {
  auto p = decoded<VNObjParent>(R"({"sub_type":{"z":[1,-2,3.5,1e21,"x",null,{"b":false,"a":true}],"a":{}}})");
  // Keys keep the order in which they were read, "z" before "a", at the inner level too. Only the
  // notation of a number can change: 1e21 comes back as 1e+21.
  EXPECT_EQ(p.SubType.toCompactText(), R"({"z":[1,-2,3.5,1e+21,"x",null,{"b":false,"a":true}],"a":{}})");
  p = decoded<VNObjParent>(R"({"sub_type":"standard"})");
  EXPECT_EQ(p.SubType.get(), ojson("standard"));
  auto app = decoded<VNApplicationFull>(
      R"({"services":{"tar_scm":{"url":"x"}},"overrides":{"6BA7B810-9dad-11d1-80b4-00c04fd430c8":{"prj_distro_slug":"f"}}})");
  EXPECT_EQ(app.Services.at("tar_scm").toCompactText(), R"({"url":"x"})");
  // The map's key is the UUID itself and not its text, so a key read in mixed case is found with
  // the lower-case one.
  EXPECT_EQ(app.Overrides.at(*UUID::parse(kU1)).PrjDistroSlug, "f");
  VNApplicationFull bad;
  // A map key is parsed like any other UUID; "not-a-uuid" has ten characters.
  EXPECT_EQ(fromJsonText(R"({"overrides":{"not-a-uuid":{}}})", bad).message(), "invalid UUID length: 10");
}

// A list knows more than its size: unfilled is written as null, filled and empty as []. Code that
// changes a list must keep the two apart.
TEST(Records, ListsKnowWhetherTheyWereFilled) {
  List<std::string> l;
  EXPECT_TRUE(l.isNull());
  l.push_back("a");
  EXPECT_FALSE(l.isNull());
  l.clear();
  // clear() also takes the mark away, so an emptied list is null again unless markFilled()
  // follows.
  EXPECT_TRUE(l.isNull());
  l.markFilled();
  EXPECT_FALSE(l.isNull());
  l.reset();
  EXPECT_TRUE(l.isNull());
  // Assigning a vector counts as filling, even with an empty one.
  l = std::vector<std::string>{};
  EXPECT_FALSE(l.isNull());

  VNBuildStart s;
  s.Applications = std::vector<UUID>{};
  EXPECT_NE(toJsonText(s).find(R"("apps":[],"distros":null)"), std::string::npos);
  // Going through text and back must not turn [] into null or the reverse.
  auto back = decoded<VNBuildStart>(toJsonText(s));
  EXPECT_EQ(toJsonText(back), toJsonText(s));
  EXPECT_EQ(toJsonText(decoded<VNBuildStart>(R"({"apps":null})")).find("[]"), std::string::npos);
}

TEST(Records, AutoSrpmBitSet) {
  struct Case {
    // The answer is yes when every bit of the mask is set in the value. 5 is 4 and 1: mask 4 is
    // covered, but mask 6 also needs 2, and 5 & 6 is only 4. A mask of 0 asks for nothing and is
    // met even by 0.
    std::int64_t value, mask;
    bool should;
  } cases[] = {{5, 4, true}, {5, 6, false}, {5, 0, true}, {0, 0, true}, {0, 1, false}, {15, 15, true}, {8, 8, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(AutoSRPMFieldType(c.value).ShouldAutoRSrpmBuild(c.mask), c.should) << c.value << "&" << c.mask;
  }
  EXPECT_TRUE(AutoSRPMFieldType(0).NoAutoBuildSrpmFlags());
  // A single bit is enough for the set not to count as empty.
  for (std::int64_t v : {1, 2, 4, 8, 15}) EXPECT_FALSE(AutoSRPMFieldType(v).NoAutoBuildSrpmFlags());
  EXPECT_EQ(AutoSRPMPkgChanges | AutoSRPMDistBranch, 5);
  auto a = decoded<VNApplication>(R"({"auto_srpm_build_bit_field":6})");
  // 6 is 4 and 2, and the bit asked for here is among them.
  EXPECT_TRUE(a.AutoRSrpmBuild.ShouldAutoRSrpmBuild(AutoSRPMMetaChanges));
  EXPECT_NE(toJsonText(a).find(R"("auto_srpm_build_bit_field":6,)"), std::string::npos);
}

TEST(Records, TextsFromOutsideAreMadeSafe) {
  // Text is repaired while it is read: the byte ff and the lone surrogate each become U+FFFD, the
  // bytes ef bf bd. The literal is split because "\xffb" would be taken as one hex escape.
  auto p = decoded<VNProject>(
      "{\"name\":\"a\xff"
      "b\",\"description\":\"\\ud800<\"}");
  EXPECT_EQ(p.Name,
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(toCompactJson(toJson(p)["description"]), "\"\xef\xbf\xbd\\u003c\"");
  VNProject q;
  // The closing brace is missing. Damage to the structure is an error, unlike a bad byte inside a
  // text.
  EXPECT_FALSE(fromJsonText("{\"name\":\"a\"", q).ok());
  EXPECT_FALSE(fromJsonText("\xff", q).ok());
}

// Subtasks nest to any depth the reader accepts; deeper trees handed in by a caller are refused
// without running out of stack.
TEST(Records, NestedSubtasksKeepTheWholeTreeAndDeepTreesAreRefused) {
  std::string text = R"({"id":0})";
  // Builds from the inside out: the innermost task has id 0 and the outermost 400, with one
  // subtask at each level between.
  for (int i = 1; i <= 400; ++i) text = R"({"id":)" + std::to_string(i) + R"(,"subtasks":[)" + text + "]}";
  auto sub = decoded<VNSubTask>(text);
  // A pointer walks down the tree, since copying a task would copy everything below it.
  const VNSubTask* leaf = &sub;
  int levels = 0;
  while (!leaf->Subtasks.empty()) {
    leaf = &leaf->Subtasks[0];
    ++levels;
  }
  EXPECT_EQ(levels, 400);
  EXPECT_EQ(toJsonText(decoded<VNSubTask>(toJsonText(sub))), toJsonText(sub));

  // Builds the value directly and not from text, so the limit of the text reader cannot be what
  // stops it. Each round adds an object and an array.
  ojson deep = ojson::object();
  for (int i = 0; i < 5000; ++i) {
    ojson wrap = ojson::object();
    wrap["subtasks"] = ojson::array();
    // Moved, not copied: a copy in each round would duplicate the whole tree built so far and
    // recurse through it.
    wrap["subtasks"].push_back(std::move(deep));
    deep = std::move(wrap);
  }
  VNSubTask t;
  EXPECT_EQ(fromJson(deep, t).message(), "json: exceeded max depth");
  VNObjParent holder;
  ojson any = ojson::object();
  // The same limit has to hold for a field that takes any JSON, where no record type guides the
  // descent.
  ojson nested = ojson::array();
  for (int i = 0; i < 5000; ++i) {
    ojson wrap = ojson::array();
    wrap.push_back(std::move(nested));
    nested = std::move(wrap);
  }
  any["sub_type"] = std::move(nested);
  EXPECT_EQ(fromJson(any, holder).message(), "json: exceeded max depth");
}

}  // namespace
}  // namespace vn::vnapiv1
