/*
 * Copies constants out of a loaded profile into the plain structs the controller double works
 * with. One function fills the wire settings, another the tuples of the job flow, and a third
 * loads the synthetic profile that can feed both. The two translations look commands up by name
 * through shared helpers that throw with the missing name in the text, so an incomplete profile
 * stops the set-up rather than leaving a default tuple in place.
 */
#include "directprint/support/controller_profile.h"

#include <stdexcept>

#include "directprint/profile/profile_loader.h"
#include "support/direct_print_fixture.h"

namespace qelvo_test::dpwire {
namespace {

using ryn::direct_print::DirectPrintCommand;
using ryn::direct_print::DirectPrintProfile;
using ryn::direct_print::DirectPrintSemanticTuple;

Tuple tuple_of(const DirectPrintSemanticTuple& t) { return Tuple{t.type, t.group, t.value}; }

// The reference points into the profile's own map, so it is good only while that profile lives;
// the callers copy the tuples they need before they return.
const DirectPrintCommand& command(const DirectPrintProfile& profile, const std::string& name) {
  const auto it = profile.protocol.commands.find(name);
  if (it == profile.protocol.commands.end()) throw std::runtime_error("profile lacks command " + name);
  return it->second;
}

Tuple reply_of(const DirectPrintCommand& c, const std::string& name) {
  if (!c.reply_tuple) throw std::runtime_error("command " + name + " has no reply tuple");
  return tuple_of(*c.reply_tuple);
}

}  // namespace

ControllerWire controller_wire_from_profile(const DirectPrintProfile& profile) {
  const auto& p = profile.protocol;
  if (!p.config_write) throw std::runtime_error("profile lacks a configuration write contract");
  const auto& cw = *p.config_write;
  ControllerWire w;
  w.outer_magic = p.outer_magic;
  w.hspp_magic = p.hspp_magic;
  // The last listed prefix is taken: a list of 1, 3 gives 3. An empty list gives 2, because back()
  // on an empty container is undefined.
  w.inner_prefix = p.inner_message_prefixes.empty() ? 2 : p.inner_message_prefixes.back();
  w.max_payload_bytes = p.max_payload_bytes;
  w.status_tuple = tuple_of(p.status_triplet);
  w.status_key_value_type = p.physical_print_progress.key_value_type;
  const DirectPrintCommand& read = command(profile, cw.read_command);
  w.read_config_tuple = tuple_of(read.tuple);
  w.read_config_reply_tuple = reply_of(read, cw.read_command);
  const DirectPrintCommand& write = command(profile, cw.write_command);
  w.write_config_tuple = tuple_of(write.tuple);
  w.write_config_reply_tuple = reply_of(write, cw.write_command);
  w.job_terminal_reply_tuple = tuple_of(p.job_terminal_reply_tuple);
  // Diagnostics are optional, unlike the configuration write section: without them the tuple keeps
  // its default and nothing is thrown.
  if (p.diagnostics) w.diagnostic_tuple = tuple_of(p.diagnostics->tuple);
  w.read_signature_vids = cw.read_signature_vids;
  w.read_blob_vid = cw.read_blob_vid;
  w.scalar_value_type = cw.scalar_value_type;
  w.blob_value_type = cw.blob_value_type;
  w.write_zero_vids = cw.write_zero_vids;
  w.write_signature_vids = cw.write_signature_vids;
  w.write_blob_vid = cw.write_blob_vid;
  w.write_blob_header_bytes = cw.write_blob_header_bytes;
  w.ack_vid = cw.ack.record_vid;
  w.ack_value_type = cw.ack.record_value_type;
  w.ack_value = cw.ack.record_value;
  return w;
}

JobFlow job_flow_from_profile(const DirectPrintProfile& profile) {
  const auto& p = profile.protocol;
  JobFlow flow;
  flow.job_start = tuple_of(command(profile, "job_start").tuple);
  flow.pass_info = tuple_of(command(profile, "pass_info").tuple);
  flow.pause = tuple_of(command(profile, p.job_flow.pause_command).tuple);
  flow.resume = tuple_of(command(profile, p.job_flow.resume_command).tuple);
  // The profile's cancel operation may name a command of its own; with no such operation, or one
  // without a command, the name "cancel" is looked up. Either name must exist among the commands,
  // or the lookup throws.
  const auto cancel = profile.operations.find("cancel");
  flow.cancel = tuple_of(command(profile, cancel != profile.operations.end() && cancel->second.command
                                              ? *cancel->second.command
                                              : std::string("cancel"))
                             .tuple);
  // A preamble command without a reply tuple is passed over here, where reply_of would throw; an
  // unknown name still throws.
  for (const std::string& name : p.job_start_preamble) {
    const DirectPrintCommand& c = command(profile, name);
    if (c.reply_tuple) flow.replies.emplace_back(tuple_of(c.tuple), tuple_of(*c.reply_tuple));
  }
  return flow;
}

DirectPrintProfile load_synthetic_profile() {
  ryn::direct_print::DirectPrintProfileLoadResult loaded =
      ryn::direct_print::load_direct_print_profile(synthetic_profile_path());
  if (!loaded.profile) throw std::runtime_error("synthetic profile does not load: " + loaded.error);
  // Moved, since returning the dereferenced optional would copy the whole profile.
  return std::move(*loaded.profile);
}

}  // namespace qelvo_test::dpwire
