/*
 * Bundles the linked archive with its expected digest and version.
 */
#include "engine/kit_motor.h"

#include "kit_motor_digesto.h"

namespace corvane {

TKitMotor KitEmbutido() {
  return TKitMotor{ArquivoDoKitEmbutido(), CORVANE_KIT_SHA256, CORVANE_KIT_VERSAO};
}

}  // namespace corvane
