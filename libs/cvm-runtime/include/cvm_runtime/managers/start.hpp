// Starting the client's long-lived managers: the in-memory result storage, the dealer manager and
// the result manager, and one route per manager (dealer first, then result) in the router builder.
//
// Written over the manager types, so that client construction binds its own managers:
//   make_dealer(TaskSender<D>& self, const Setup&)                         -> D
//   make_result(TaskSender<R>& self, const Setup&, shared_ptr<Repository>)  -> R
// `Setup` carries the transport service, the client's party, the mailbox capacity of both
// managers, the compute-event sender and the shared manager context; each route checks senders
// with the given admission. Returns the dealer manager's handle; nothing here fails.
#pragma once

#include <memory>
#include <utility>

#include "actask/rt.hpp"
#include "basic_types/party.hpp"
#include "cvm_runtime/handlers/transport.hpp"
#include "cvm_runtime/manager/route.hpp"
#include "cvm_runtime/providers/storage/repository.hpp"
#include "cvm_runtime/services/transport/transport_service.hpp"

namespace cvm_runtime::managers {

template <class ComputeEvents, class ManagerContext>
struct ManagersSetup {
  std::shared_ptr<services::transport::TransportService> transport;
  basic_types::PartyId party;
  std::size_t mailbox_capacity = 4000;
  ComputeEvents compute_events;
  ManagerContext manager_context;
};

template <class D, class R, class ComputedResult, class Setup, class MakeDealer, class MakeResult>
actask::TaskSender<D> start_managers(::runtime::Runtime& rt, handlers::RouterBuilder& router, Setup setup,
                                     MakeDealer make_dealer, MakeResult make_result,
                                     manager::Admission<messages::DealerManagerMessage> dealer_admission,
                                     manager::Admission<messages::ResultManagerMessage> result_admission) {
  using Storage = providers::storage::MemoryRepository<Uuid, ComputedResult>;
  std::shared_ptr<Storage> storage = Storage::spawn(rt);
  auto dealer = actask::rt::spawn<D>(rt, setup.mailbox_capacity,
                                     [&](actask::TaskSender<D>& self) { return make_dealer(self, setup); });
  auto result = actask::rt::spawn<R>(rt, setup.mailbox_capacity, [&](actask::TaskSender<R>& self) {
    return make_result(self, setup, std::move(storage));
  });
  router.add_route(std::make_shared<manager::ManagerRoute<messages::DealerManagerMessage, D>>(
      dealer.mailbox, std::move(dealer_admission)));
  router.add_route(std::make_shared<manager::ManagerRoute<messages::ResultManagerMessage, R>>(
      result.mailbox, std::move(result_admission)));
  return dealer;
}

}  // namespace cvm_runtime::managers
