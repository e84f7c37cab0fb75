// One usage event of the analytics tracking API: 92 optional parameters, emitted in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace client_metrics {

// X(name, type): the parameters in emission order; type is Text, Int or Real.
#define CLIENT_METRICS_TRACK_FIELDS(X)                                                                                 \
  X(idsite, Text)                                                                                                      \
  X(rec, Int) X(url, Text) X(action_name, Text) X(_id, Text) X(r, Text) X(urlref, Text) X(_cvar, Text) X(cvar, Text)   \
      X(_idvc, Int) X(_viewts, Int) X(_idts, Int) X(res, Text) X(h, Int) X(m, Int) X(s, Int) X(ua, Text) X(lang, Text) \
          X(uid, Text) X(cid, Text) X(dimensionID, Text) X(new_visit, Int) X(link, Text) X(download, Text)             \
              X(search, Text) X(search_cat, Text) X(search_cats, Text) X(search_count, Int) X(pv_id, Text)             \
                  X(idgoal, Text) X(revenue, Real) X(e_t, Text) X(ec_id, Text) X(ec_items, Text) X(ec_products, Text)  \
                      X(ec_st, Real) X(ec_tx, Real) X(ec_sh, Real) X(ec_dt, Real) X(_ects, Int) X(gt_ms, Int)          \
                          X(cs, Text) X(cookie, Int) X(fla, Int) X(java, Int) X(dir, Int) X(qt, Int) X(realp, Int)     \
                              X(pdf, Int) X(wma, Int) X(gears, Int) X(ag, Int) X(e_c, Text) X(e_a, Text) X(e_n, Text)  \
                                  X(e_v, Real) X(c_n, Text) X(c_p, Text) X(c_t, Text) X(c_i, Text) X(send_image, Int)  \
                                      X(cip, Text) X(cdt, Text) X(country, Text) X(region, Text) X(city, Text)         \
                                          X(lat, Real) X(lon, Real) X(uia, Int) X(ping, Int) X(t_us, Int) X(t_ue, Int) \
                                              X(t_rs, Int) X(t_re, Int) X(t_ss, Int) X(t_fs, Int) X(t_ds, Int)         \
                                                  X(t_cs, Int) X(t_ce, Int) X(t_qs, Int) X(t_as, Int) X(t_ae, Int)     \
                                                      X(t_dl, Int) X(t_di, Int) X(t_ls, Int) X(t_le, Int) X(t_dc, Int) \
                                                          X(t_ee, Int) X(ts_n, Text) X(ts_v, Text) X(sh, Int)          \
                                                              X(rmip, Int)

using Text = std::optional<std::string>;
using Int = std::optional<std::int64_t>;
using Real = std::optional<double>;

struct TrackEvent {
#define CLIENT_METRICS_DECLARE(name, type) type name;
  CLIENT_METRICS_TRACK_FIELDS(CLIENT_METRICS_DECLARE)
#undef CLIENT_METRICS_DECLARE

  static TrackEvent make() { return {}; }
  TrackEvent with_url(std::string v) && {
    url = std::move(v);
    return std::move(*this);
  }
  TrackEvent with_action_name(std::string v) && {
    action_name = std::move(v);
    return std::move(*this);
  }
  TrackEvent with_id(std::string v) && {
    _id = std::move(v);
    return std::move(*this);
  }
  TrackEvent with_cvar(std::string v) && {
    cvar = std::move(v);
    return std::move(*this);
  }
  TrackEvent with_ua(std::string v) && {
    ua = std::move(v);
    return std::move(*this);
  }

  // The present parameters as an application/x-www-form-urlencoded query (without "?").
  std::string to_query() const;
};

// The WHATWG application/x-www-form-urlencoded byte serializer: letters, digits and "*-._" stay,
// a space becomes "+", every other byte "%XX" (upper case).
std::string form_encode(std::string_view text);

// A real in its shortest round-trip digits: plain with at least one decimal for magnitudes from
// 1e-5 up to 1e16, otherwise with an exponent ("1e20", "1.5e-7"); "NaN", "inf", "-inf".
std::string real_text(double value);

// The shortest round-trip text in plain notation, without a fractional part when whole (the
// request time).
std::string plain_real_text(double value);

}  // namespace client_metrics
