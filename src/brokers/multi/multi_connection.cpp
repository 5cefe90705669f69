// Construction, connection and reconnection, the table of sub-adapters, trading modes,
// validation, health and the relay of settlements.
#include <exception>

#include "brokers/ibkr/ibkr_adapter.h"
#include "brokers/mt5/mt5_adapter.h"
#include "brokers/multi/multi_broker_manager.h"
#include "brokers/multi/sub_adapters.h"
#include "platform/log.h"

namespace tandrel::brokers::multi {

// Forwards the settlements of one sub-adapter to the manager's listener with the broker named.
// Shared with the sub-adapter, which may call it from its own threads at any time.
struct MultiBrokerManager::SettlementRelay {
    // Guards listener alone and is separate from the manager's mutex_, so a settlement can be
    // forwarded while the broker table is locked.
    std::mutex mutex;
    std::shared_ptr<model::OrderSettlementListener> listener;

    void forward(const model::BrokerOrderFate& fate) {
        std::shared_ptr<model::OrderSettlementListener> target;
        {
            // The listener is copied under the lock and called after its release. It may therefore
            // set a new listener from within the callback without deadlock, and the copy keeps it
            // alive if it is replaced meanwhile. A call already under way can still reach the old
            // listener.
            std::lock_guard lock(mutex);
            target = listener;
        }
        if (target) target->on_order_settled(fate);
    }
};

namespace {

// Stamps the configured broker name on a copy of each settlement, overwriting whatever broker name
// it carried, and passes it on. Both members are const, so callbacks on different threads can read
// them without a lock.
class BrokerSettlementListener final : public model::OrderSettlementListener {
public:
    BrokerSettlementListener(std::string broker, std::function<void(const model::BrokerOrderFate&)> forward)
        : broker_(std::move(broker)), forward_(std::move(forward)) {}
    void on_order_settled(const model::BrokerOrderFate& fate) override {
        model::BrokerOrderFate named = fate;
        named.broker = broker_;
        forward_(named);
    }

private:
    const std::string broker_;
    const std::function<void(const model::BrokerOrderFate&)> forward_;
};

}  // namespace

// Reads the settings and prepares the relay but connects to nothing; the broker table is filled by
// connect(). The default factory is installed only if the options bring none, so a supplied one
// takes precedence.
MultiBrokerManager::MultiBrokerManager(const nlohmann::json& config, MultiBrokerOptions options)
    : model::BrokerAdapter("MultiBrokerManager", config),
      log_(platform::get_logger("multi_broker")),
      settings_(MultiBrokerSettings::from_config(config)),
      options_(std::move(options)),
      relay_(std::make_shared<SettlementRelay>()) {
    if (!options_.make_adapter) options_.make_adapter = default_sub_adapter_factory(options_.stop);
    log_->info("[MULTI-BROKER] Inicializado con brokers: {}", names_text(settings_.broker_names));
}

MultiBrokerManager::~MultiBrokerManager() = default;

// A clock given in the options takes precedence over the platform's; it is returned by reference
// and so has to outlive its use here.
platform::Clock& MultiBrokerManager::clock() const {
    return options_.clock != nullptr ? *options_.clock : platform::clock();
}

// Returns a shared pointer by value, so the adapter stays alive for the caller even if connect()
// or disconnect() changes the table right afterwards.
std::optional<std::shared_ptr<model::BrokerAdapter>> MultiBrokerManager::adapter_of(const std::string& broker_name) const {
    std::lock_guard lock(mutex_);
    for (const auto& [name, adapter] : brokers_) {
        if (name == broker_name) return adapter;
    }
    return std::nullopt;
}

void MultiBrokerManager::install_relay(const std::string& broker_name, model::BrokerAdapter& adapter) {
    auto* settlements = model::capability<model::OrderSettlements>(adapter);
    if (settlements == nullptr) return;
    // The lambda holds the relay weakly because an adapter may outlive the manager. A settlement
    // that arrives after the relay is gone finds lock() empty and is dropped.
    std::weak_ptr<SettlementRelay> weak = relay_;
    settlements->set_settlement_listener(std::make_shared<BrokerSettlementListener>(
        broker_name, [weak](const model::BrokerOrderFate& fate) {
            if (auto relay = weak.lock()) relay->forward(fate);
        }));
}

// Sub-adapters hold the relay and not this listener, so it can be set or replaced before or after
// connect() without touching them. With a null listener, settlements are dropped.
void MultiBrokerManager::set_settlement_listener(std::shared_ptr<model::OrderSettlementListener> listener) {
    std::lock_guard lock(relay_->mutex);
    relay_->listener = std::move(listener);
}

// Connects the configured brokers in order and collects the outcome in local lists, which replace
// the shared ones at the end. Until then other threads keep working with the previous table. A
// broker that fails gets a false status and stays out of the new table, so a later connect()
// creates its adapter afresh; one success makes the whole call succeed.
bool MultiBrokerManager::connect() {
    log_->info("[MULTI-BROKER] Conectando a todos los brokers...");
    int connected_count = 0;
    std::vector<std::pair<std::string, bool>> status;
    std::vector<std::pair<std::string, std::string>> modes;
    model::BrokerTable table;
    for (const auto& name : settings_.broker_names) {
        log_->info("[MULTI-BROKER] Conectando a {}...", name);
        // The name is checked before the factory is asked, so a custom factory cannot add further
        // broker names by itself.
        if (name != "ibkr" && name != "mt5") {
            log_->error("[MULTI-BROKER] Broker desconocido: {}", name);
            status.emplace_back(name, false);
            continue;
        }
        // An adapter already in the table is reused, which keeps its relay; only a newly created
        // one goes through the factory and install_relay.
        std::shared_ptr<model::BrokerAdapter> adapter = adapter_of(name).value_or(nullptr);
        if (!adapter) {
            try {
                adapter = options_.make_adapter(name, settings_.config_of(name));
            } catch (const std::exception& e) {
                log_->error("[MULTI-BROKER] Error creando {}: {}", name, e.what());
                status.emplace_back(name, false);
                continue;
            }
            if (!adapter) {
                log_->error("[MULTI-BROKER] No se puede importar {}: {}", name, "adapter not part of this build");
                status.emplace_back(name, false);
                continue;
            }
            // Installed before connect(), so that a settlement reported while connecting already
            // finds its listener.
            install_relay(name, *adapter);
        }
        try {
            if (adapter->connect()) {
                table.emplace_back(name, adapter);
                status.emplace_back(name, true);
                ++connected_count;
                const std::string mode{model::to_text(adapter->get_trading_mode())};
                modes.emplace_back(name, mode);
                log_->info("[MULTI-BROKER] [OK] {} conectado ({})", name, mode);
            } else {
                status.emplace_back(name, false);
                log_->error("[MULTI-BROKER] [ERROR] {} fallo al conectar", name);
            }
        } catch (const std::exception& e) {
            status.emplace_back(name, false);
            log_->error("[MULTI-BROKER] Error conectando {}: {}", name, e.what());
        }
    }
    const bool any = connected_count > 0;
    {
        // The fields are replaced under one lock, so a reader does not find the new table beside
        // the old status. No adapter is called while it is held.
        std::lock_guard lock(mutex_);
        brokers_ = table;
        broker_status_ = status;
        broker_modes_ = modes;
        connected_ = any;
    }
    set_connected(any);
    if (any) {
        log_->info("[MULTI-BROKER] [OK] {}/{} brokers conectados", connected_count, settings_.broker_names.size());
        bool mixed = false;
        // Comparing with the first mode is enough: PAPER, PAPER, LIVE is mixed, and a single entry
        // is not. front() is reached only inside the loop, so modes cannot be empty there.
        for (const auto& entry : modes) mixed = mixed || entry.second != modes.front().second;
        if (mixed) log_->warn("[MULTI-BROKER] ⚠️ MODO MIXTO detectado: {}", map_text(modes));
    } else {
        log_->error("[MULTI-BROKER] [ERROR] No se pudo conectar a ningun broker");
    }
    return any;
}

bool MultiBrokerManager::disconnect() {
    log_->info("[MULTI-BROKER] Desconectando de todos los brokers...");
    // Works on a snapshot, and an exception from one broker is logged without keeping the others
    // from being disconnected. The table is cleared afterwards in any case, so the next connect()
    // builds new adapters.
    for (const auto& [name, adapter] : brokers()) {
        try {
            adapter->disconnect();
            log_->info("[MULTI-BROKER] {} desconectado", name);
        } catch (const std::exception& e) {
            log_->error("[MULTI-BROKER] Error desconectando {}: {}", name, e.what());
        }
    }
    {
        std::lock_guard lock(mutex_);
        brokers_.clear();
        broker_status_.clear();
        connected_ = false;
    }
    set_connected(false);
    return true;
}

// True as soon as one broker reports a connection; an exception counts as no connection. The table
// is copied under the lock and the adapters are asked outside it, so a slow answer does not block
// other users of mutex_.
bool MultiBrokerManager::is_connected() const {
    model::BrokerTable table;
    {
        std::lock_guard lock(mutex_);
        if (!connected_) return false;
        table = brokers_;
    }
    for (const auto& [name, adapter] : table) {
        try {
            if (adapter->is_connected()) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

// Turns an exception into a logged false, which lets the loops over the brokers skip a failing one
// without a handler of their own.
bool MultiBrokerManager::reports_connected(const std::string& broker_name, model::BrokerAdapter& adapter) {
    try {
        return adapter.is_connected();
    } catch (const std::exception& e) {
        log_->error("[MULTI-BROKER] Error verificando conexion de {}: {}", broker_name, e.what());
        return false;
    }
}

std::vector<std::string> MultiBrokerManager::get_connected_brokers() {
    std::vector<std::string> names;
    for (const auto& [name, adapter] : brokers()) {
        try {
            if (adapter->is_connected()) names.push_back(name);
        } catch (const std::exception&) {
        }
    }
    return names;
}

bool MultiBrokerManager::all_brokers_connected() {
    for (const auto& [name, adapter] : brokers()) {
        try {
            if (!adapter->is_connected()) return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

// The copy shares ownership of the adapters, so a caller can loop over it without holding mutex_
// while another thread replaces the table.
model::BrokerTable MultiBrokerManager::brokers() const {
    std::lock_guard lock(mutex_);
    return brokers_;
}

bool MultiBrokerManager::last_positions_error() const {
    std::lock_guard lock(mutex_);
    return last_positions_error_;
}

std::shared_ptr<model::BrokerAdapter> MultiBrokerManager::get_broker_adapter(const std::string& broker_name) const {
    return adapter_of(broker_name).value_or(nullptr);
}

std::vector<std::pair<std::string, bool>> MultiBrokerManager::broker_status() const {
    std::lock_guard lock(mutex_);
    return broker_status_;
}

// The return value of connect() is ignored and is_connected() decides. A failure is logged at
// debug level only, and the stored status and modes are left as they were.
bool MultiBrokerManager::try_reconnect_broker(const std::string& broker_name, model::BrokerAdapter& adapter) {
    try {
        adapter.connect();
        if (adapter.is_connected()) {
            log_->info("[MULTI-BROKER] ✅ {} reconectado automáticamente", broker_name);
            return true;
        }
    } catch (const std::exception& e) {
        log_->debug("[MULTI-BROKER] Reconexión {} falló: {}", broker_name, e.what());
    }
    return false;
}

// The remembered mode answers first, without asking the broker. Only a name with no stored mode
// leads to a live query, and "PAPER" is returned when that gives nothing either.
std::string MultiBrokerManager::get_broker_trading_mode(const std::string& broker_name) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, mode] : broker_modes_) {
            if (name == broker_name) return mode;
        }
    }
    if (auto adapter = get_broker_adapter(broker_name)) {
        try {
            if (adapter->is_connected()) return std::string(model::to_text(adapter->get_trading_mode()));
        } catch (const std::exception&) {
        }
    }
    return "PAPER";
}

// Asks the connected brokers now and replaces the remembered modes with the answers. A broker that
// is disconnected or throws is missing from both, so get_broker_trading_mode has no stored mode
// for it afterwards. The lock is taken only once the adapters have answered.
model::TradingModesByBroker MultiBrokerManager::get_broker_trading_modes() {
    model::TradingModesByBroker modes;
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& [name, adapter] : brokers()) {
        try {
            if (!adapter->is_connected()) continue;
            const model::TradingMode mode = adapter->get_trading_mode();
            modes.emplace_back(name, mode);
            texts.emplace_back(name, std::string(model::to_text(mode)));
        } catch (const std::exception&) {
        }
    }
    std::lock_guard lock(mutex_);
    broker_modes_ = texts;
    return modes;
}

// The first connected broker in table order decides for all. If its check throws, the order is
// refused with that text and no other broker is asked.
model::OrderValidation MultiBrokerManager::validate_order(const model::TradeSignal& signal) {
    for (const auto& [name, adapter] : brokers()) {
        if (!reports_connected(name, *adapter)) continue;
        try {
            return adapter->validate_order(signal);
        } catch (const std::exception& e) {
            return {false, e.what()};
        }
    }
    return {false, "No hay brokers conectados"};
}

nlohmann::ordered_json MultiBrokerManager::get_health_status() {
    nlohmann::ordered_json health;
    health["type"] = "MultiBrokerManager";
    health["version"] = get_broker_version();
    health["connected"] = is_connected();
    health["active_brokers"] = get_connected_brokers();
    // Counts the configured names, whether connected or not: with three configured and one
    // connected, this is 3 while active_brokers lists one name.
    health["total_brokers"] = settings_.broker_names.size();
    health["execution_mode"] = settings_.execution_mode;
    health["trading_mode"] = std::string(model::to_text(get_trading_mode()));
    nlohmann::ordered_json modes = nlohmann::ordered_json::object();
    // This call also refreshes the remembered modes, so asking for the health status changes what
    // get_broker_trading_mode returns later.
    for (const auto& [name, mode] : get_broker_trading_modes()) modes[name] = std::string(model::to_text(mode));
    health["broker_modes"] = modes;
    nlohmann::ordered_json per_broker = nlohmann::ordered_json::object();
    for (const auto& [name, adapter] : brokers()) {
        try {
            // The concrete type is tested to obtain the fuller status of the two known adapters;
            // any other adapter is described by its connection and mode alone. An exception
            // replaces just that broker's entry with its error text.
            if (auto* ibkr = dynamic_cast<ibkr::IBKRAdapter*>(adapter.get())) {
                per_broker[name] = ibkr->get_health_status().to_json();
            } else if (auto* mt5 = dynamic_cast<mt5::MT5Adapter*>(adapter.get())) {
                per_broker[name] = mt5->get_health_status().to_json();
            } else {
                per_broker[name] = {{"connected", adapter->is_connected()},
                                    {"mode", std::string(model::to_text(adapter->get_trading_mode()))}};
            }
        } catch (const std::exception& e) {
            per_broker[name] = {{"error", e.what()}};
        }
    }
    health["brokers"] = per_broker;
    return health;
}

// Reshapes the flat configuration into the manager's own form and returns a manager that is not
// yet connected; the caller owns it and has to call connect().
std::unique_ptr<MultiBrokerManager> create_multi_broker_from_config(const nlohmann::json& config,
                                                                    MultiBrokerOptions options) {
    return std::make_unique<MultiBrokerManager>(multi_config_from_flat(config), std::move(options));
}

}  // namespace tandrel::brokers::multi
