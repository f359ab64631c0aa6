import type { CatalogPlan } from '../../api';
import type { IconName } from '../../frame';

export interface PlanSpecRow {
  icon: IconName;
  label: string;
  value: string;
}

/** Memory, processor, storage and players of a plan, in that order; each value names itself. */
export function planSpecRows(plan: CatalogPlan, t: (fr: string, en: string) => string): PlanSpecRow[] {
  const gb = t('Go', 'GB');
  return [
    { icon: 'Memory', label: t('Mémoire', 'Memory'), value: `RAM ${plan.ramGb} ${gb}` },
    { icon: 'Cpu', label: t('Processeur', 'Processor'), value: `${plan.vcpu} vCPU` },
    { icon: 'Disk', label: t('Stockage SSD', 'SSD storage'), value: `SSD ${plan.diskGb} ${gb}` },
    { icon: 'Users', label: t('Joueurs', 'Players'), value: `${plan.slots} ${t('joueurs', 'players')}` },
  ];
}
