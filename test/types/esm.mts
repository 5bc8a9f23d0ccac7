// Compiled, never run: the package imported from an ES module by its name, as a user's code imports it (the
// package's "exports" resolve it to index.d.ts). Each import form must compile and name the same functions; the
// run-time side of the same forms is test/js/package.test.mjs's and scripts/check_package.sh's.
import keldo from 'libkeldo_executor';
import * as namespace from 'libkeldo_executor';
import { ecdsaSign, initKeygen, type EcdsaSignature, type NetworkedOperationError } from 'libkeldo_executor';

export async function run(roomId: string, host: string, share: string): Promise<EcdsaSignature> {
  const me = await initKeygen();
  const viaDefault: typeof ecdsaSign = keldo.ecdsaSign;
  const viaNamespace: typeof ecdsaSign = namespace.ecdsaSign;
  // @ts-expect-error: the package has no such export
  void namespace.ecdsaSignature;
  void [me.pubkey, viaDefault, viaNamespace];
  try {
    return await ecdsaSign(roomId, host, share, '00'.repeat(32), []);
  } catch (e) {
    const failure = e as NetworkedOperationError;
    throw new Error(failure.message);
  }
}
