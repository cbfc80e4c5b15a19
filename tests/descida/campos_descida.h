#pragma once
// The worker's fields that a download pass works on, held by a test so it
// can run passes without the worker thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/relogio.h"
#include "sync/descida.h"

namespace corvane::teste {

struct TCamposDescida {
  std::int64_t Baixo = 0, MaiorVisto = 0, BaixoGravado = -1;
  std::map<std::int64_t, TMomento> Vistos;
  std::int32_t Atraso = 0;
  TMomento AtualizadaEm{}, ProximoEsquema{};
  std::vector<TItemRegistro> Refazer;
  std::string Gravada;
  std::map<std::string, std::int32_t> Falhas;
  bool Presa = false, EmDia = false;
  std::uint64_t EmDiaTick = 0;
  std::vector<std::int32_t> Fotos;

  // References to these fields, for one pass.
  TEstadoDescida EstadoDaDescida() {
    return {Baixo, MaiorVisto, Vistos, BaixoGravado, Atraso, AtualizadaEm, Refazer, Gravada,
            Falhas, Presa, EmDia, EmDiaTick, Fotos, ProximoEsquema};
  }
};

}  // namespace corvane::teste
